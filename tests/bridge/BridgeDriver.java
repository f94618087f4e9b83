import java.lang.reflect.Constructor;
import java.lang.reflect.Field;
import java.lang.reflect.Member;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.UUID;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import launcher.client.ClientLauncher;
import launcher.client.PlayerProfile;
import launcher.helper.CommonHelper;
import launcher.helper.IOHelper;
import launcher.helper.SecurityHelper;
import launcher.helper.VerifyHelper;
import launcher.request.uuid.BatchProfileByUsernameRequest;
import launcher.request.uuid.ProfileByUUIDRequest;
import ru.kestrova.bridge.Net;

/**
 * Test driver of the bridge archive, run by CTest with the archive on its class path:
 *
 *   java -cp kestrova-bridge.jar:CLASSES BridgeDriver --devserver PATH --kvctl PATH --origin ORIGIN
 *
 * The pure helpers and the classes' shape are checked in this JVM. Everything with state, network
 * or printed lines runs as a table of cases, each in a JVM of its own (BridgeCase) against the
 * reference launcher server with a real refresh endpoint (`kvctl serve-refresh`), or against fakes
 * that answer exactly what a case needs. Prints one line per check; exits 1 when any failed.
 */
public final class BridgeDriver {
    private static final List<String> failures = Collections.synchronizedList(new ArrayList<>());

    // The reference server's user, and the profile the bridge makes of its name.
    static final String STEVE_UUID = "5627dd98-e6be-3c21-b8a8-e92344183641";
    static final String LAUNCHER = "-Dkestrova.launcher={launcher}";
    static final String REFRESH = "-Dkestrova.refresh={refresh}";
    static final String DEBUG = "-Dlauncher.debug=true";
    static final String FAKE_SECRET = "fake-secret-0123";
    static final String REFRESH_FAILED = "[Kestrova] Обновление сессии не удалось: ";
    static final String UNREACHABLE = "[Kestrova] Лаунчер недоступен для обновления сессии: ";

    public static void main(String[] args) throws Exception {
        Map<String, String> options = new HashMap<>();
        for (int i = 0; i + 1 < args.length; i += 2) options.put(args[i], args[i + 1]);
        String origin = Objects.requireNonNull(options.get("--origin"), "--origin");

        checkShape();
        checkPureHelpers(origin);

        Path root = Files.createTempDirectory("kv-bridge-test");
        try (Network network = new Network(root, options.get("--devserver"), options.get("--kvctl"))) {
            runCases(cases(), network, root);
        }
        deleteTree(root);

        if (!failures.isEmpty()) {
            System.out.println(failures.size() + " check(s) failed:");
            failures.forEach(f -> System.out.println("  " + f));
            System.exit(1);
        }
        System.out.println("all bridge checks passed");
    }

    static void expect(String what, Object actual, Object expected) {
        if (Objects.deepEquals(actual, expected)) {
            System.out.println("ok   " + what);
        } else {
            failures.add(what + ": got " + show(actual) + ", expected " + show(expected));
            System.out.println("FAIL " + what + ": got " + show(actual) + ", expected " + show(expected));
        }
    }

    static String show(Object value) {
        if (value instanceof Object[] array) return Arrays.deepToString(array);
        if (value instanceof byte[] bytes) return Arrays.toString(bytes);
        return String.valueOf(value);
    }

    // ---- the classes as mods link against them ----

    static final Map<String, List<String>> SHAPE = Map.ofEntries(
            Map.entry("ru.kestrova.bridge.Net", List.of(
                    "private static volatile java.lang.String host",
                    "private static volatile int port",
                    "private Net()",
                    "private static synchronized void resolve()",
                    "public static java.lang.String request(int,java.lang.String) throws java.io.IOException",
                    "public static java.lang.String q(java.lang.String)")),
            Map.entry("ru.kestrova.bridge.Session", List.of(
                    "private static volatile java.lang.String fresh",
                    "private Session()",
                    "public static java.lang.String token(java.lang.String)",
                    "public static synchronized java.lang.String refresh(java.lang.String)")),
            Map.entry("launcher.request.auth.JoinServerRequest", List.of(
                    "private final java.lang.String username",
                    "private final java.lang.String accessToken",
                    "private final java.lang.String serverId",
                    "public JoinServerRequest(java.lang.String,java.lang.String,java.lang.String)",
                    "public java.lang.Boolean request() throws java.lang.Exception",
                    "private boolean join(java.lang.String) throws java.lang.InterruptedException")),
            Map.entry("launcher.request.auth.CheckServerRequest", List.of(
                    "private final java.lang.String username",
                    "private final java.lang.String serverId",
                    "public CheckServerRequest(java.lang.String,java.lang.String)",
                    "public launcher.client.PlayerProfile request() throws java.lang.Exception",
                    "static java.util.UUID offlineUuid(java.lang.String)")),
            Map.entry("launcher.request.uuid.BatchProfileByUsernameRequest", List.of(
                    "private final java.lang.String[] names",
                    "public BatchProfileByUsernameRequest(java.lang.String...)",
                    "public launcher.client.PlayerProfile[] request()")),
            Map.entry("launcher.request.uuid.ProfileByUUIDRequest", List.of(
                    "public ProfileByUUIDRequest(java.util.UUID)",
                    "public launcher.client.PlayerProfile request()")),
            Map.entry("launcher.client.PlayerProfile", List.of(
                    "public final java.util.UUID uuid",
                    "public final java.lang.String username",
                    "public final launcher.client.PlayerProfile$Texture skin",
                    "public final launcher.client.PlayerProfile$Texture cloak",
                    "public PlayerProfile(java.util.UUID,java.lang.String,launcher.client.PlayerProfile$Texture,"
                            + "launcher.client.PlayerProfile$Texture)",
                    "public static launcher.client.PlayerProfile of(java.lang.String)")),
            Map.entry("launcher.client.PlayerProfile$Texture", List.of(
                    "public final java.lang.String url",
                    "public final byte[] digest",
                    "public PlayerProfile$Texture(java.lang.String,byte[])")),
            Map.entry("launcher.client.ClientLauncher", List.of(
                    "private ClientLauncher()",
                    "public static boolean isLaunched()")),
            Map.entry("launcher.helper.LogHelper", List.of(
                    "private static final boolean DEBUG",
                    "private LogHelper()",
                    "public static boolean isDebugEnabled()",
                    "public static void debug(java.lang.String)",
                    "public static void debug(java.lang.String,java.lang.Object...)",
                    "public static void info(java.lang.String)",
                    "public static void info(java.lang.String,java.lang.Object...)",
                    "public static void warning(java.lang.String)",
                    "public static void error(java.lang.String)",
                    "public static void error(java.lang.Throwable)",
                    "private static java.lang.String safeFormat(java.lang.String,java.lang.Object...)")),
            Map.entry("launcher.helper.CommonHelper", List.of(
                    "private CommonHelper()",
                    "public static java.lang.String replace(java.lang.String,java.lang.String...)")),
            Map.entry("launcher.helper.IOHelper", List.of(
                    "private IOHelper()",
                    "public static java.lang.String urlEncode(java.lang.String)")),
            Map.entry("launcher.helper.SecurityHelper", List.of(
                    "private static final char[] HEX",
                    "private SecurityHelper()",
                    "public static java.lang.String toHex(byte[])")),
            Map.entry("launcher.helper.VerifyHelper", List.of(
                    "public static final java.util.function.LongPredicate L_NOT_NEGATIVE",
                    "private VerifyHelper()",
                    "public static long verifyLong(long,java.util.function.LongPredicate,java.lang.String)")));

    // Every class public and final (a nested one static too), with exactly its members: mods and the
    // game's hooks link against these names, types and modifiers.
    static void checkShape() throws ClassNotFoundException {
        for (var entry : new java.util.TreeMap<>(SHAPE).entrySet()) {
            Class<?> c = Class.forName(entry.getKey());
            boolean nested = c.getEnclosingClass() != null;
            expect("modifiers of " + c.getName(), Modifier.toString(c.getModifiers()),
                    nested ? "public static final" : "public final");
            // Member texts without the declaring class and its package, on both sides.
            Function<String, String> local = text -> text.replace(c.getName() + ".", "").replace(c.getPackageName() + ".", "");
            List<String> members = Stream.of(c.getDeclaredFields(), c.getDeclaredConstructors(), c.getDeclaredMethods())
                    .flatMap(Arrays::stream)
                    .filter(m -> !((Member) m).isSynthetic())
                    .map(m -> local.apply(generic(m))).sorted().collect(Collectors.toList());
            List<String> wanted = entry.getValue().stream().map(local).sorted().collect(Collectors.toList());
            expect("members of " + c.getName(), members, wanted);
        }
    }

    static String generic(Object member) {
        if (member instanceof Field f) return f.toGenericString();
        if (member instanceof Constructor<?> k) return k.toGenericString();
        return ((Method) member).toGenericString();
    }

    // ---- pure helpers, in this JVM ----

    static void checkPureHelpers(String origin) throws Exception {
        String[][] quoted = {
            {"", "\"\""},
            {"a\"b\\c\td\u0001", "\"a\\\"b\\\\c\\td\\u0001\""},
            {"\n\r\u0000\u001f", "\"\\n\\r\\u0000\\u001f\""},
            // Nothing else is escaped: not the slash, DEL, non-ASCII, nor the line separators of scripts.
            {" /<>\u007f Пётр \u2028\ud83d\ude00", "\" /<>\u007f Пётр \u2028\ud83d\ude00\""},
        };
        for (String[] c : quoted) expect("q of " + c[0].chars().boxed().toList(), Net.q(c[0]), c[1]);

        // The offline UUID of a name is the same everywhere (pinned), and letter case makes another one.
        expect("uuid of Steve", PlayerProfile.of("Steve").uuid, UUID.fromString(STEVE_UUID));
        expect("uuid of steve", PlayerProfile.of("steve").uuid, UUID.fromString("53909932-f794-33c0-9329-948045a4c1ce"));
        expect("uuid of Пётр (UTF-8)", PlayerProfile.of("Пётр").uuid, UUID.fromString("119164f3-6d13-31e6-a905-128877e91426"));
        expect("uuid version", PlayerProfile.of("x").uuid.version(), 3);
        Method offline = Class.forName("launcher.request.auth.CheckServerRequest").getDeclaredMethod("offlineUuid", String.class);
        offline.setAccessible(true);
        expect("offlineUuid", offline.invoke(null, "Steve"), UUID.fromString(STEVE_UUID));

        PlayerProfile p = PlayerProfile.of("A&b c");
        expect("profile name", p.username, "A&b c");
        expect("skin url", p.skin.url, origin + "/engine/modules/cat/cabinet/skin.php?user=A&b c");
        expect("cloak url", p.cloak.url, origin + "/skins/cloaks/A&b c.png");
        expect("profile digests", List.of(p.skin.digest.length, p.cloak.digest.length), List.of(0, 0));
        expect("texture without digest", new PlayerProfile.Texture("u", null).digest, new byte[0]);
        expect("texture with digest", new PlayerProfile.Texture("u", new byte[] {7}).digest, new byte[] {7});

        String[] names = {"Steve", null, "Alex"};
        BatchProfileByUsernameRequest batch = new BatchProfileByUsernameRequest(names);
        names[0] = "Changed";  // the request keeps its own copy
        PlayerProfile[] profiles = batch.request();
        expect("batch", Arrays.stream(profiles).map(x -> x == null ? null : x.username + " " + x.uuid).toList(),
                Arrays.asList("Steve " + STEVE_UUID, null, "Alex " + PlayerProfile.of("Alex").uuid));
        expect("batch of null", new BatchProfileByUsernameRequest((String[]) null).request().length, 0);
        expect("profile by uuid", new ProfileByUUIDRequest(UUID.randomUUID()).request(), null);
        expect("isLaunched", ClientLauncher.isLaunched(), true);

        expect("replace pairs in order", CommonHelper.replace("ab-ab", "a", "b", "b", "c"), "cc-cc");
        expect("replace unpaired last", CommonHelper.replace("ab", "a", "x", "b"), "xb");
        expect("urlEncode", IOHelper.urlEncode("a b&ё/*"), "a+b%26%D1%91%2F*");
        expect("toHex", SecurityHelper.toHex(new byte[] {0, 0x0f, (byte) 0xa5, (byte) 0xff}), "000fa5ff");
        expect("toHex empty", SecurityHelper.toHex(new byte[0]), "");
        expect("verifyLong 0", VerifyHelper.verifyLong(0, VerifyHelper.L_NOT_NEGATIVE, "m"), 0L);
        expect("not negative at the ends", List.of(VerifyHelper.L_NOT_NEGATIVE.test(Long.MAX_VALUE),
                VerifyHelper.L_NOT_NEGATIVE.test(Long.MIN_VALUE)), List.of(true, false));
        try {
            VerifyHelper.verifyLong(-1, VerifyHelper.L_NOT_NEGATIVE, "must not be negative");
            expect("verifyLong -1 throws", "nothing", "IllegalArgumentException");
        } catch (IllegalArgumentException e) {
            expect("verifyLong -1 message", e.getMessage(), "must not be negative");
        }
    }

    // ---- the cases in JVMs of their own ----

    /** What the bridge talks to in a case: the reference server, a fake, a real or fake refresh endpoint. */
    static final class Case {
        final String name;
        final List<String> props = new ArrayList<>();
        final List<String> args = new ArrayList<>();
        final List<String> out = new ArrayList<>();
        final List<String> err = new ArrayList<>();
        final Map<String, String> env = new HashMap<>();
        Function<String, byte[]> fakeLauncher;  // null: the reference server
        boolean realRefresh;
        boolean fakeRefresh;
        String refreshAnswer;
        Map<String, String> files = new HashMap<>();  // relative path -> text, made in the case folder
        Check extra;

        Case(String name) {
            this.name = name;
        }

        Case props(String... p) {
            props.addAll(List.of(p));
            return this;
        }

        /** Actions for BridgeCase, separated by ";". */
        Case run(String... a) {
            args.addAll(List.of(a));
            return this;
        }

        /** Expected lines; "X*" stands for a line that begins with X ("*" for any), a last "..." for any further lines. */
        Case out(String... lines) {
            out.addAll(List.of(lines));
            return this;
        }

        Case err(String... lines) {
            err.addAll(List.of(lines));
            return this;
        }

        Case fake(Function<String, byte[]> reply) {
            fakeLauncher = reply;
            return this;
        }

        Case fake(byte[] reply) {
            return fake(payload -> reply);
        }

        /** The real endpoint (kvctl serve-refresh for "Steve"), its port and secret given to the game. */
        Case realRefresh() {
            realRefresh = true;
            env.put("KV_REFRESH_SECRET", "{secret}");
            return props(REFRESH);
        }

        /** A fake endpoint answering this line (null: no line); the game gets neither port nor secret by default. */
        Case fakeRefresh(String answer) {
            fakeRefresh = true;
            refreshAnswer = answer;
            return this;
        }

        Case env(String name, String value) {
            env.put(name, value);
            return this;
        }

        Case file(String path, String text) {
            files.put(path, text);
            return this;
        }

        Case extra(Check check) {
            extra = check;
            return this;
        }
    }

    interface Check {
        void verify(Run run);
    }

    /** One finished case: what the fakes saw and when the case's JVM ended. */
    record Run(Case c, Peers.FakeLauncher launcher, Peers.FakeRefresh refresh, long endNanos) {
    }

    static List<Case> cases() {
        String[] accepted = {"YES", " yes \r\n", "Yes\t"};
        String[] refused = {"YES!", "YES x", "NO", "", "Y E S"};
        List<Case> list = new ArrayList<>(List.of(
            // Where the launcher server is: the property in its forms, authserver.txt, the default.
            new Case("property host:port, trimmed, resolved once").props("-Dkestrova.launcher= 127.0.0.1:{port}\t", DEBUG)
                    .run("join", "Steve", "tok-good", "srv-1", ";", "set", "kestrova.launcher", "127.0.0.1:1", ";",
                         "check", "Steve", "srv-1", ";", "check", "Steve", "srv-2", ";", "where")
                    .out("[Kestrova] JoinServer Steve -> YES", "= true", "= set", "= profile Steve " + STEVE_UUID,
                         "= null", "= 127.0.0.1 {port}"),
            new Case("property without colon: port 7241").props("-Dkestrova.launcher=127.0.0.1")
                    .run("resolve", ";", "where").out("= resolved", "= 127.0.0.1 7241"),
            new Case("property with leading colon: all host").props("-Dkestrova.launcher=:{port}")
                    .run("check", "Steve", "s", ";", "where")
                    .out("! java.net.UnknownHostException: :{port}", "= :{port} 7241"),
            new Case("IPv6 without brackets splits at the last colon").props("-Dkestrova.launcher=::ffff:127.0.0.1:{port}")
                    .run("join", "Steve", "tok-good", "s", ";", "where").out("= true", "= ::ffff:127.0.0.1 {port}"),
            new Case("bad port: number error, then port 0").props("-Dkestrova.launcher=127.0.0.1:7x")
                    .run("check", "Steve", "s", ";", "check", "Steve", "s", ";", "where")
                    .out("! java.lang.NumberFormatException: For input string: \"7x\"",
                         "! java.net.ConnectException: Connection refused", "= 127.0.0.1 0"),
            new Case("authserver.txt in java.home").props("-Dcase.java.home={dir}/jdk")
                    .file("jdk/authserver.txt", " 127.0.0.1 \n {port}\r\n")
                    .run("join", "Steve", "tok-good", "s", ";", "where").out("= true", "= 127.0.0.1 {port}"),
            new Case("authserver.txt in the parent of java.home").props("-Dcase.java.home={dir}/jdk/jre")
                    .file("jdk/authserver.txt", "127.0.0.1\n{port}\n").file("jdk/jre/authserver.txt/x", "a folder")
                    .run("join", "Steve", "tok-good", "s", ";", "where").out("= true", "= 127.0.0.1 {port}"),
            new Case("authserver.txt of one line: port 7241").props("-Dcase.java.home={dir}/jdk")
                    .file("jdk/authserver.txt", "localhost").run("resolve", ";", "where").out("= resolved", "= localhost 7241"),
            new Case("authserver.txt with a bad port: the default").props("-Dcase.java.home={dir}/jdk")
                    .file("jdk/authserver.txt", "10.0.0.1\nabc\n").run("resolve", ";", "where")
                    .out("= resolved", "= 127.0.0.1 7241"),
            new Case("empty authserver.txt: the default").props("-Dcase.java.home={dir}/jdk")
                    .file("jdk/authserver.txt", "").run("resolve", ";", "where").out("= resolved", "= 127.0.0.1 7241"),
            new Case("no property, no file: the default").props("-Dcase.java.home={dir}/jdk/jre")
                    .run("resolve", ";", "where").out("= resolved", "= 127.0.0.1 7241"),

            // The frame and the request texts as the server receives them.
            new Case("join and check frames, q escaping").props(LAUNCHER).fake(Peers.frame(0, "NO"))
                    .run("join", "St\"e\\ve", "tok\t\u0001", "srv/1", ";", "check", "Пётр", "s")
                    .out("= false", "= null")
                    .extra(run -> expect("requests", run.launcher().received().stream()
                            .map(r -> r.lead() + " " + r.kind() + " " + r.payload()).toList(),
                            List.of("1 2 3|{\"username\":\"St\\\"e\\\\ve\",\"accessToken\":\"tok\\t\\u0001\",\"serverId\":\"srv/1\"}",
                                    "1 2 4|{\"username\":\"Пётр\",\"serverId\":\"s\"}"))),

            // The answer: limits, status, text.
            new Case("answer of exactly 16 MiB is read").props(LAUNCHER)
                    .fake(Peers.frame(0, 16777216, "a".repeat(16777216).getBytes(StandardCharsets.US_ASCII)))
                    .run("request", "4", "x").out("= <16777216 chars>"),
            new Case("answer of 16 MiB + 1 fails before the body").props(LAUNCHER).fake(Peers.frame(0, 16777217, new byte[0]))
                    .run("request", "4", "x").out("! java.io.IOException: bad response length 16777217"),
            new Case("negative answer length").props(LAUNCHER).fake(Peers.frame(0, -1, new byte[0]))
                    .run("request", "4", "x").out("! java.io.IOException: bad response length -1"),
            new Case("server refusal").props(LAUNCHER).fake(Peers.frame(3, "занято"))
                    .run("request", "4", "x", ";", "check", "a", "b")
                    .out("! java.io.IOException: LauncherServer: занято", "! java.io.IOException: LauncherServer: занято"),
            new Case("malformed UTF-8 becomes U+FFFD, empty answer").props(LAUNCHER)
                    .fake(payload -> payload.startsWith("4|") ? Peers.frame(0, 3, new byte[] {'A', (byte) 0xff, 'B'})
                                                              : Peers.frame(0, ""))
                    .run("request", "4", "x", ";", "request", "2", "x").out("= A\ufffdB", "= "),
            new Case("connection closed before the answer").props(LAUNCHER).fake(payload -> null)
                    .run("request", "4", "x").out("! java.io.EOFException"),

            // A join that fails on the network: three attempts with growing pauses, then an error line.
            new Case("join retries with pauses, then refused").props(LAUNCHER).fake(Peers.frame(1, "busy"))
                    .run("join", "Steve", "t", "s").out("= false")
                    .err("[Kestrova] ERROR java.io.IOException: LauncherServer: busy")
                    .extra(BridgeDriver::checkPauses),
            new Case("failed join series is refused: refresh, then another series").props(LAUNCHER, DEBUG, REFRESH)
                    .env("KV_REFRESH_SECRET", FAKE_SECRET).fake(Peers.frame(1, "busy")).fakeRefresh("OK tok-new")
                    .run("join", "Steve", "tok-old", "s")
                    .out("[Kestrova] JoinServer Steve: сессия обновлена лаунчером, повтор", "= false")
                    .err("[Kestrova] ERROR java.io.IOException: LauncherServer: busy", "java.io.IOException: LauncherServer: busy",
                         "\tat ru.kestrova.bridge.Net.request*", "...")
                    .extra(run -> expect("tokens of the two series", run.launcher().received().stream()
                            .map(r -> r.payload().replaceAll(".*\"accessToken\":\"([^\"]*)\".*", "$1")).toList(),
                            List.of("tok-old", "tok-old", "tok-old", "tok-new", "tok-new", "tok-new"))),

            // A refused join asks the real refresh endpoint, which logs in again with the saved login.
            new Case("refused join, refreshed token, next join starts with it").props(LAUNCHER, DEBUG).realRefresh()
                    .run("join", "Steve", "tok-stale", "s1", ";", "join", "Steve", "tok-stale", "s2", ";",
                         "token", "tok-stale", ";", "check", "Steve", "s2")
                    .out("[Kestrova] JoinServer Steve -> NO", "[Kestrova] JoinServer Steve: сессия обновлена лаунчером, повтор",
                         "[Kestrova] JoinServer Steve -> YES", "= true", "[Kestrova] JoinServer Steve -> YES", "= true",
                         "= tok-good", "= profile Steve " + STEVE_UUID),
            new Case("refresh refused by the real endpoint").props(LAUNCHER).realRefresh()
                    .env("KV_REFRESH_SECRET", "0".repeat(64))
                    .run("join", "Steve", "tok-stale", "s").out(REFRESH_FAILED + "ERR denied", "= false"),
            new Case("no refresh secret: refused without a word").props(LAUNCHER, DEBUG, REFRESH).fakeRefresh("OK x")
                    .run("join", "Steve", "tok-stale", "s").out("[Kestrova] JoinServer Steve -> NO", "= false")
                    .extra(run -> expect("refresh contacted", run.refresh().received().size(), 0)),
            new Case("no refresh port: refused without a word").props(LAUNCHER).env("KV_REFRESH_SECRET", FAKE_SECRET)
                    .run("join", "Steve", "tok-stale", "s").out("= false"),

            // The refresh line protocol against a fake endpoint.
            new Case("refresh OK with token, trimmed property").props("-Dkestrova.refresh= {refresh} ")
                    .env("KV_REFRESH_SECRET", FAKE_SECRET).fakeRefresh("OK \ttok-1 \r")
                    .run("token", "old", ";", "refresh", "Steve", ";", "token", "old").out("= old", "= [tok-1]", "= tok-1")
                    .extra(run -> expect("refresh request", run.refresh().received(), List.of(FAKE_SECRET + "\nSteve\n"))),
            new Case("refresh malformed port").props("-Dkestrova.refresh=abc").env("KV_REFRESH_SECRET", FAKE_SECRET)
                    .run("refresh", "Steve").out(UNREACHABLE + "java.lang.NumberFormatException: For input string: \"abc\"",
                                                 "= null"),
            new Case("refresh endpoint not listening").props("-Dkestrova.refresh={closed}")
                    .env("KV_REFRESH_SECRET", FAKE_SECRET).run("refresh", "Steve")
                    .out(UNREACHABLE + "java.net.ConnectException: Connection refused", "= null"),
            new Case("refresh without secret").props(REFRESH).env("KV_REFRESH_SECRET", "").fakeRefresh("OK x")
                    .run("refresh", "Steve").out("= null")));

        String[][] refreshAnswers = {
            {"OK   ", "= []"},  // only blanks: an empty token
            {"OK", REFRESH_FAILED + "OK", "= null"},
            {"OK ", REFRESH_FAILED + "OK ", "= null"},
            {"ERR auth failed", REFRESH_FAILED + "ERR auth failed", "= null"},
            {null, REFRESH_FAILED + "null", "= null"},  // closed without a line
        };
        for (String[] a : refreshAnswers) {
            list.add(new Case("refresh answer " + a[0]).props(REFRESH).env("KV_REFRESH_SECRET", FAKE_SECRET)
                    .fakeRefresh(a[0]).run("refresh", "Steve").out(Arrays.copyOfRange(a, 1, a.length)));
        }
        for (String answer : accepted) {
            list.add(new Case("check answer accepted: " + answer.strip()).props(LAUNCHER).fake(Peers.frame(0, answer))
                    .run("check", "Steve", "s", ";", "join", "Steve", "t", "s").out("= profile Steve " + STEVE_UUID, "= true"));
        }
        for (String answer : refused) {
            list.add(new Case("check answer refused: " + answer).props(LAUNCHER).fake(Peers.frame(0, answer))
                    .run("check", "Steve", "s", ";", "join", "Steve", "t", "s").out("= null", "= false"));
        }

        // LogHelper with and without debug.
        list.add(new Case("log lines with debug").props("-Dlauncher.debug=TrUe").run("log")
                .out("[Kestrova] plain", "[Kestrova] fmt a 5", "[Kestrova] info", "[Kestrova] fmt b", "[Kestrova] bad %d",
                     "[Kestrova] WARN careful", "= debug true")
                .err("[Kestrova] ERROR broken", "[Kestrova] ERROR java.io.IOException: boom", "java.io.IOException: boom",
                     "\tat BridgeCase.perform*", "..."));
        list.add(new Case("log lines without debug").props("-Dlauncher.debug=yes").run("log")
                .out("[Kestrova] info", "[Kestrova] fmt b", "[Kestrova] bad %d", "[Kestrova] WARN careful", "= debug false")
                .err("[Kestrova] ERROR broken", "[Kestrova] ERROR java.io.IOException: boom"));
        return list;
    }

    // Pauses of 300 and 600 ms between the attempts and 900 ms after the last one; measured from
    // the server's side, so only lower bounds (less a little for the accept).
    static void checkPauses(Run run) {
        List<Peers.Received> r = run.launcher().received();
        if (r.size() != 3) {
            expect("join attempts", r.size(), 3);
            return;
        }
        long first = (r.get(1).nanos() - r.get(0).nanos()) / 1_000_000;
        long second = (r.get(2).nanos() - r.get(1).nanos()) / 1_000_000;
        long last = (run.endNanos() - r.get(2).nanos()) / 1_000_000;
        expect("pauses at least 300, 600, 900 ms (" + first + ", " + second + ", " + last + ")",
                List.of(first >= 280, second >= 580, last >= 880), List.of(true, true, true));
    }

    static void runCases(List<Case> cases, Network network, Path root) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        List<Future<?>> running = new ArrayList<>();
        for (int i = 0; i < cases.size(); i++) {
            Case c = cases.get(i);
            Path dir = root.resolve("case" + i);
            running.add(pool.submit(() -> {
                try {
                    runCase(c, network, dir);
                } catch (Exception e) {
                    expect(c.name, e.toString(), "a finished case");
                }
                return null;
            }));
        }
        for (Future<?> f : running) f.get();
        pool.shutdown();
        pool.awaitTermination(1, TimeUnit.MINUTES);
    }

    static void runCase(Case c, Network network, Path dir) throws Exception {
        Files.createDirectories(dir);
        try (Peers.FakeLauncher fake = c.fakeLauncher == null ? null : new Peers.FakeLauncher(c.fakeLauncher);
             Peers.FakeRefresh fakeRefresh = c.fakeRefresh ? new Peers.FakeRefresh(c.refreshAnswer) : null) {
            Map<String, String> values = new HashMap<>();
            int port = fake != null ? fake.port() : network.launcherPort;
            values.put("{port}", String.valueOf(port));
            values.put("{launcher}", "127.0.0.1:" + port);
            values.put("{refresh}", String.valueOf(fakeRefresh != null ? fakeRefresh.port() : network.refreshPort));
            values.put("{secret}", network.refreshSecret);
            values.put("{closed}", String.valueOf(Peers.closedPort()));
            values.put("{dir}", dir.toString());
            Function<String, String> fill = s -> {
                for (var v : values.entrySet()) s = s.replace(v.getKey(), v.getValue());
                return s;
            };
            for (var f : c.files.entrySet()) {
                Path file = dir.resolve(f.getKey());
                Files.createDirectories(file.getParent());
                Files.writeString(file, fill.apply(f.getValue()));
            }

            // The case runs in its own folder: the class path must not depend on where the driver runs.
            String classPath = Arrays.stream(System.getProperty("java.class.path").split(java.io.File.pathSeparator))
                    .map(entry -> Path.of(entry).toAbsolutePath().toString())
                    .collect(Collectors.joining(java.io.File.pathSeparator));
            List<String> command = new ArrayList<>(List.of(network.java, "-cp", classPath,
                    "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8", "-Dstdout.encoding=UTF-8",
                    "-Dstderr.encoding=UTF-8", "-Xshare:auto", "-XX:TieredStopAtLevel=1"));
            c.props.forEach(p -> command.add(fill.apply(p)));
            command.add("BridgeCase");
            c.args.forEach(a -> command.add(fill.apply(a)));
            ProcessBuilder builder = new ProcessBuilder(command).directory(dir.toFile())
                    .redirectOutput(dir.resolve("out.txt").toFile()).redirectError(dir.resolve("err.txt").toFile());
            builder.environment().remove("KV_REFRESH_SECRET");
            builder.environment().put("LC_ALL", "C.UTF-8");
            c.env.forEach((k, v) -> builder.environment().put(k, fill.apply(v)));
            Process process = builder.start();
            if (!process.waitFor(60, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                expect(c.name, "still running after 60 s", "an end");
                return;
            }
            long end = System.nanoTime();
            List<String> out = Files.readAllLines(dir.resolve("out.txt"), StandardCharsets.UTF_8);
            List<String> err = Files.readAllLines(dir.resolve("err.txt"), StandardCharsets.UTF_8);
            expectLines(c.name + " (stdout)", out, c.out.stream().map(fill).toList());
            expectLines(c.name + " (stderr)", err, c.err.stream().map(fill).toList());
            if (c.extra != null) c.extra.verify(new Run(c, fake, fakeRefresh, end));
        }
    }

    // Lines compared one by one: "X*" matches any line that begins with X, a last "..." any further lines.
    static void expectLines(String what, List<String> lines, List<String> expected) {
        boolean ok = true;
        int i = 0;
        for (; i < expected.size() && ok; i++) {
            String want = expected.get(i);
            if (want.equals("...") && i == expected.size() - 1) break;
            ok = i < lines.size() && (want.endsWith("*") ? lines.get(i).startsWith(want.substring(0, want.length() - 1))
                                                        : lines.get(i).equals(want));
        }
        if (ok && !expected.contains("...")) ok = lines.size() == expected.size();
        expect(what, ok ? expected : lines, expected);
    }

    static void deleteTree(Path root) throws Exception {
        try (Stream<Path> all = Files.walk(root)) {
            for (Path p : all.sorted(Collections.reverseOrder()).toList()) Files.delete(p);
        }
    }

    /**
     * The reference launcher server with one user (Steve, token "tok-good"), the user signed in with
     * "remember" through kvctl, and kvctl's session-refresh endpoint for Steve.
     */
    static final class Network implements AutoCloseable {
        final String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        final int launcherPort;
        final int refreshPort;
        final String refreshSecret;
        private final Peers.Program devserver;
        private final Peers.Program refresh;

        Network(Path root, String devserverProgram, String kvctlProgram) throws Exception {
            String kvctl = Path.of(kvctlProgram).toAbsolutePath().toString();
            Path users = root.resolve("users.json");
            Files.createDirectories(root.resolve("files"));
            Files.writeString(users, "[{\"login\":\"steve@mail\",\"password\":\"pw-1\",\"name\":\"Steve\",\"token\":\"tok-good\"}]");
            devserver = new Peers.Program(List.of(Path.of(devserverProgram).toAbsolutePath().toString(),
                    "--root", root.resolve("files").toString(), "--users", users.toString(), "--port", "0"), Map.of());
            try {
                launcherPort = Integer.parseInt(devserver.firstLine.replaceAll(".*:", ""));
                Map<String, String> env = Map.of("XDG_CONFIG_HOME", root.resolve("config").toString(),
                        "XDG_DATA_HOME", root.resolve("share").toString(), "HOME", root.toString(),
                        "KESTROVA_SERVER", "127.0.0.1:" + launcherPort);
                Path login = Files.createDirectories(root.resolve("login"));
                Peers.runToEnd(List.of(kvctl, "invoke", "login",
                        "{\"login\":\"steve@mail\",\"password\":\"pw-1\",\"remember\":true}"), env, login);
                refresh = new Peers.Program(List.of(kvctl, "serve-refresh", "Steve"), env);
            } catch (Exception e) {
                devserver.close();
                throw e;
            }
            // Stopped also when the driver itself is stopped (a time-out of the test run).
            Runtime.getRuntime().addShutdownHook(new Thread(this::close));
            String[] announced = refresh.firstLine.split(" ");
            refreshPort = Integer.parseInt(announced[0]);
            refreshSecret = announced[1];
        }

        @Override
        public void close() {
            refresh.close();
            devserver.close();
        }
    }
}
