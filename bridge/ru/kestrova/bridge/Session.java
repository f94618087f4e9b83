package ru.kestrova.bridge;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;

/**
 * The access token of this game process, renewed by the running launcher when a join is refused.
 *
 * The launch gives the port of its refresh endpoint ("-Dkestrova.refresh") and a secret for this
 * launch (KV_REFRESH_SECRET); a game started without them keeps the token it was given.
 */
public final class Session {
    // Volatile: a token renewed on one thread is the one the next join uses on any thread.
    private static volatile String fresh;

    private Session() {
    }

    /** The renewed token when there is one, else the given one. */
    public static String token(String given) {
        String renewed = fresh;
        return renewed != null ? renewed : given;
    }

    /**
     * Asks the launcher for a fresh token of the account; answers it, or null (with one printed
     * line saying why) when the launcher cannot give one. Never throws.
     */
    public static synchronized String refresh(String account) {
        try {
            String refreshPort = System.getProperty("kestrova.refresh", "").trim();
            String secret = System.getenv("KV_REFRESH_SECRET");
            if (refreshPort.isEmpty() || secret == null || secret.isEmpty()) return null;
            try (Socket socket = new Socket()) {
                socket.connect(new InetSocketAddress("127.0.0.1", Integer.parseInt(refreshPort)), 3000);
                socket.setSoTimeout(30000);
                OutputStream out = socket.getOutputStream();
                out.write((secret + "\n" + account + "\n").getBytes(StandardCharsets.UTF_8));
                BufferedReader in = new BufferedReader(new InputStreamReader(socket.getInputStream(), StandardCharsets.UTF_8));
                String line = in.readLine();
                if (line != null && line.startsWith("OK ") && line.length() > 3) {
                    String renewed = line.substring(3).trim();
                    fresh = renewed;
                    return renewed;
                }
                System.out.println("[Kestrova] Обновление сессии не удалось: " + line);
                return null;
            }
        } catch (Exception e) {
            System.out.println("[Kestrova] Лаунчер недоступен для обновления сессии: " + e);
            return null;
        }
    }
}
