package launcher.client;

/** Mods ask whether they run under the launcher; inside this archive they always do. */
public final class ClientLauncher {
    private ClientLauncher() {
    }

    public static boolean isLaunched() {
        return true;
    }
}
