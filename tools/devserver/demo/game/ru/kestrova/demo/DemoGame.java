package ru.kestrova.demo;

import java.awt.AWTError;
import java.awt.Color;
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.HeadlessException;
import java.awt.Label;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.io.Reader;
import java.lang.reflect.InvocationTargetException;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;
import java.util.Properties;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

import launcher.request.auth.CheckServerRequest;
import launcher.request.auth.JoinServerRequest;

/**
 * The demo network's game client: everything of a game that the launcher sees, and nothing else.
 * It prints lines of every level the launcher's console tells apart (a stack trace included), joins
 * a game server through the bridge archive, opens a window after a moment and ends with a chosen
 * exit code. It takes both command-line forms the launcher writes (the older one names this class,
 * the module-based one reaches it through its BootstrapLauncher entry class).
 *
 * Its behaviour comes from "demo-game.properties" in the game folder (--gameDir), which tests
 * write; without the file the demo plays its defaults:
 *
 *   window.delay = 1000       ms from the start until the window opens; negative: no window
 *   window.size  = 854x480    the window's size in pixels
 *   run.time     =            ms from the start until the game ends (sooner when the window is
 *                             closed); empty: when the window is closed, at once without a window
 *   exit.code    = 0          the process's exit code
 *   join         = refresh    refresh: join first with a spoilt token, so the launcher server refuses
 *                             it and the bridge asks the launcher for a fresh one; direct: join with
 *                             the token given; none: no join
 */
public final class DemoGame {
    static final String SETTINGS_FILE = "demo-game.properties";
    static final String TITLE = "Kestrova demo";

    private DemoGame() {
    }

    public static void main(String[] args) throws Exception {
        final long start = System.nanoTime();
        // The launcher reads the game's output as UTF-8, whatever the machine's locale says.
        System.setOut(new PrintStream(new FileOutputStream(FileDescriptor.out), true, "UTF-8"));
        System.setErr(new PrintStream(new FileOutputStream(FileDescriptor.err), true, "UTF-8"));

        final Arguments arguments = new Arguments(args);
        final Settings settings = new Settings(new File(arguments.gameDir, SETTINGS_FILE));
        printEveryLevel(arguments);

        Thread join = new Thread(() -> join(arguments, settings.join), "join");
        join.start();

        CountDownLatch closed = new CountDownLatch(1);
        Frame window = null;
        if (settings.windowDelay >= 0) {
            sleepUntil(start, settings.windowDelay);
            window = openWindow(settings, arguments.username, closed);
        }
        // The join's outcome is always printed before the end.
        join.join();
        if (settings.runTime >= 0) {
            closed.await(Math.max(0, settings.runTime - elapsedMillis(start)), TimeUnit.MILLISECONDS);
        } else if (window != null) {
            closed.await();
        }
        System.out.println("[INFO] Exiting with code " + settings.exitCode);
        // The window's threads would keep the process alive.
        System.exit(settings.exitCode);
    }

    /** The arguments of either command-line form: "--name value" pairs and bare "--name" flags. */
    static final class Arguments {
        final String username;
        final String token;
        final String version;
        final String gameDir;

        Arguments(String[] args) {
            Map<String, String> named = new HashMap<>();
            for (int i = 0; i < args.length; i++) {
                if (!args[i].startsWith("--")) continue;
                boolean hasValue = i + 1 < args.length && !args[i + 1].startsWith("--");
                named.put(args[i], hasValue ? args[++i] : "");
            }
            username = named.getOrDefault("--username", "Player");
            token = named.containsKey("--session") ? named.get("--session") : named.getOrDefault("--accessToken", "");
            version = named.getOrDefault("--version", "?");
            // The launcher starts the game in its folder.
            gameDir = named.getOrDefault("--gameDir", ".");
        }
    }

    static final class Settings {
        long windowDelay = 1000;
        int width = 854;
        int height = 480;
        long runTime = -1;
        int exitCode = 0;
        String join = "refresh";

        Settings(File file) {
            if (!file.isFile()) return;
            Properties p = new Properties();
            try (Reader in = new InputStreamReader(new FileInputStream(file), StandardCharsets.UTF_8)) {
                p.load(in);
            } catch (IOException e) {
                System.out.println("[WARN] " + SETTINGS_FILE + " cannot be read, the defaults are used: " + e);
                return;
            }
            windowDelay = number(p, "window.delay", windowDelay);
            String size = p.getProperty("window.size", "").trim();
            if (!size.isEmpty()) {
                String[] parts = size.split("x", -1);
                try {
                    if (parts.length != 2) throw new NumberFormatException(size);
                    int w = Integer.parseInt(parts[0].trim());
                    int h = Integer.parseInt(parts[1].trim());
                    if (w <= 0 || h <= 0) throw new NumberFormatException(size);
                    width = w;
                    height = h;
                } catch (NumberFormatException e) {
                    ignored("window.size", size);
                }
            }
            runTime = number(p, "run.time", runTime);
            exitCode = (int) number(p, "exit.code", exitCode);
            String mode = p.getProperty("join", join).trim();
            if (mode.equals("refresh") || mode.equals("direct") || mode.equals("none")) {
                join = mode;
            } else {
                ignored("join", mode);
            }
            System.out.println("[INFO] Settings from " + file);
        }

        private static long number(Properties p, String key, long fallback) {
            String text = p.getProperty(key, "").trim();
            if (text.isEmpty()) return fallback;
            try {
                return Long.parseLong(text);
            } catch (NumberFormatException e) {
                ignored(key, text);
                return fallback;
            }
        }

        private static void ignored(String key, String value) {
            System.out.println("[WARN] " + SETTINGS_FILE + ": " + key + " \"" + value + "\" is not valid, the default is used");
        }
    }

    /** One line of each kind the launcher's console shows apart, on both output streams. */
    static void printEveryLevel(Arguments arguments) {
        System.out.println("Kestrova demo game for " + arguments.username + ", version " + arguments.version);
        System.out.println("[INFO] Game folder " + arguments.gameDir);
        System.out.println("[WARN] This is a demo client: there is no world to play in");
        System.err.println("[ERROR] The demo client has no sound system");
        try {
            loadWorld(new File(arguments.gameDir, "saves/demo/level.dat"));
        } catch (IllegalStateException e) {
            e.printStackTrace();
        }
    }

    private static void loadWorld(File level) {
        throw new IllegalStateException("Demo exception: the world cannot be loaded",
                new FileNotFoundException(level.getPath()));
    }

    /** Joins a game server the way a client does when it connects, then asks as that server would. */
    static void join(Arguments arguments, String mode) {
        if (mode.equals("none")) return;
        // A game server makes one of these for every connection.
        String serverId = Long.toHexString(new Random().nextLong());
        boolean spoilt = mode.equals("refresh");
        try {
            String token = spoilt ? arguments.token + "-spoilt" : arguments.token;
            boolean ok = new JoinServerRequest(arguments.username, token, serverId).request().booleanValue();
            if (spoilt) {
                System.out.println(ok ? "[INFO] Join with a spoilt token accepted: the launcher refreshed the session"
                        : "[WARN] Join with a spoilt token refused: the launcher did not refresh the session");
            } else {
                System.out.println(ok ? "[INFO] Join accepted" : "[WARN] Join refused");
            }
            if (!ok) return;
            boolean joined = new CheckServerRequest(arguments.username, serverId).request() != null;
            System.out.println(joined ? "[INFO] Server check: " + arguments.username + " has joined"
                    : "[WARN] Server check: " + arguments.username + " has not joined");
        } catch (Exception e) {
            System.err.println("[ERROR] Join failed: " + e);
        }
    }

    /** The game's window, or null when there is no display to show it on. */
    static Frame openWindow(Settings settings, String username, CountDownLatch closed) throws InterruptedException {
        final Frame[] window = new Frame[1];
        try {
            EventQueue.invokeAndWait(() -> {
                Frame frame = new Frame(TITLE);
                frame.setBackground(new Color(0x2b, 0x4a, 0x2f));
                Label label = new Label(TITLE + ": " + username + " has no world to play in", Label.CENTER);
                label.setForeground(Color.WHITE);
                frame.add(label);
                frame.setSize(settings.width, settings.height);
                frame.addWindowListener(new WindowAdapter() {
                    @Override
                    public void windowClosing(WindowEvent e) {
                        frame.dispose();
                        closed.countDown();
                    }
                });
                frame.setVisible(true);
                window[0] = frame;
            });
        } catch (InvocationTargetException e) {
            System.err.println("[ERROR] The window cannot open: " + e.getCause());
            return null;
        } catch (HeadlessException | AWTError e) {
            System.err.println("[ERROR] The window cannot open: " + e);
            return null;
        }
        System.out.println("[INFO] Window shown: " + settings.width + "x" + settings.height);
        return window[0];
    }

    private static long elapsedMillis(long start) {
        return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
    }

    private static void sleepUntil(long start, long millis) throws InterruptedException {
        long left = millis - elapsedMillis(start);
        if (left > 0) Thread.sleep(left);
    }
}
