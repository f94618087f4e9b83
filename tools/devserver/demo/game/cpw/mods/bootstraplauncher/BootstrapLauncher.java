package cpw.mods.bootstraplauncher;

import ru.kestrova.demo.DemoGame;

/**
 * The entry of the demo's module-based client: the launcher writes that command line only for a
 * main class of exactly this name, so the demo carries one that hands over to the demo game.
 */
public final class BootstrapLauncher {
    private BootstrapLauncher() {
    }

    public static void main(String[] args) throws Exception {
        DemoGame.main(args);
    }
}
