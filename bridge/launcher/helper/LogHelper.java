package launcher.helper;

/**
 * Lines for the game's console. The launcher reads the game's output and sorts lines by what they
 * carry, so every line starts with "[Kestrova]" and errors go to standard error.
 */
public final class LogHelper {
    // "-Dlauncher.debug=true" (any letter case) at the start of the game.
    private static final boolean DEBUG = "true".equalsIgnoreCase(System.getProperty("launcher.debug"));

    private LogHelper() {
    }

    public static boolean isDebugEnabled() {
        return DEBUG;
    }

    public static void debug(String message) {
        if (DEBUG) System.out.println("[Kestrova] " + message);
    }

    public static void debug(String format, Object... args) {
        if (DEBUG) System.out.println("[Kestrova] " + safeFormat(format, args));
    }

    public static void info(String message) {
        System.out.println("[Kestrova] " + message);
    }

    public static void info(String format, Object... args) {
        System.out.println("[Kestrova] " + safeFormat(format, args));
    }

    public static void warning(String message) {
        System.out.println("[Kestrova] WARN " + message);
    }

    public static void error(String message) {
        System.err.println("[Kestrova] ERROR " + message);
    }

    public static void error(Throwable error) {
        System.err.println("[Kestrova] ERROR " + error);
        if (DEBUG) error.printStackTrace();
    }

    // A log call must never break the game: a format that does not fit its arguments is printed as it is.
    private static String safeFormat(String format, Object... args) {
        try {
            return String.format(format, args);
        } catch (RuntimeException e) {
            return format;
        }
    }
}
