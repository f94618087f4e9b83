import java.io.IOException;
import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import launcher.client.PlayerProfile;
import launcher.helper.LogHelper;
import launcher.request.auth.CheckServerRequest;
import launcher.request.auth.JoinServerRequest;
import ru.kestrova.bridge.Net;
import ru.kestrova.bridge.Session;

/**
 * One case of the bridge test, in a JVM of its own as a game would run the bridge: fresh static
 * state, the system properties and environment the driver chose, the real standard output and error.
 *
 *   java BridgeCase ACTION ARGS... [; ACTION ARGS...]...
 *
 * Each action runs on a thread of its own (so state set by one is seen across threads by the
 * next) and prints "= RESULT" or "! EXCEPTION" on standard output, after whatever the bridge printed.
 * "-Dcase.java.home=DIR" stands for the game's Java folder (the bridge looks for authserver.txt there).
 */
public final class BridgeCase {
    public static void main(String[] args) throws Exception {
        String home = System.getProperty("case.java.home");
        if (home != null) System.setProperty("java.home", home);
        List<String> action = new ArrayList<>();
        for (String arg : args) {
            if (arg.equals(";")) {
                runOnThread(action);
                action = new ArrayList<>();
            } else {
                action.add(arg);
            }
        }
        runOnThread(action);
        System.out.flush();
    }

    private static void runOnThread(List<String> action) throws InterruptedException {
        Thread thread = new Thread(() -> {
            try {
                System.out.println("= " + perform(action));
            } catch (Throwable e) {
                System.out.println("! " + e);
            }
        });
        thread.start();
        thread.join();
    }

    private static String perform(List<String> a) throws Exception {
        switch (a.get(0)) {
            case "join":
                return String.valueOf(new JoinServerRequest(a.get(1), a.get(2), a.get(3)).request());
            case "check": {
                PlayerProfile p = new CheckServerRequest(a.get(1), a.get(2)).request();
                return p == null ? "null" : "profile " + p.username + " " + p.uuid;
            }
            case "request": {
                String answer = Net.request(Integer.parseInt(a.get(1)), a.get(2));
                return answer.length() > 100 ? "<" + answer.length() + " chars>" : answer;
            }
            case "refresh": {
                String token = Session.refresh(a.get(1));
                return token == null ? "null" : "[" + token + "]";
            }
            case "token":
                return Session.token(a.get(1));
            case "set":
                System.setProperty(a.get(1), a.get(2));
                return "set";
            case "resolve": {
                // Settles the address as the first request would, without connecting anywhere.
                java.lang.reflect.Method resolve = Net.class.getDeclaredMethod("resolve");
                resolve.setAccessible(true);
                resolve.invoke(null);
                return "resolved";
            }
            case "where":
                return field("host") + " " + field("port");
            case "log":
                LogHelper.debug("plain");
                LogHelper.debug("fmt %s %d", "a", 5);
                LogHelper.info("info");
                LogHelper.info("fmt %s", "b");
                LogHelper.info("bad %d", "text");
                LogHelper.warning("careful");
                LogHelper.error("broken");
                LogHelper.error(new IOException("boom"));
                return "debug " + LogHelper.isDebugEnabled();
            default:
                throw new IllegalArgumentException("unknown action " + Arrays.toString(a.toArray()));
        }
    }

    // Where the bridge resolved the launcher server to; the port 7241 of the defaults is not
    // one a test can listen on, so the resolved address is read back instead.
    private static Object field(String name) throws ReflectiveOperationException {
        Field f = Net.class.getDeclaredField(name);
        f.setAccessible(true);
        return f.get(null);
    }
}
