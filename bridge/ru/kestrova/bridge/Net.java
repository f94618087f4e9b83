package ru.kestrova.bridge;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The game's side of the launcher-server frame: one tagged request, one answer, one connection.
 *
 * The address comes from the launch ("-Dkestrova.launcher=host:port"); a game started by hand
 * may carry "authserver.txt" beside its Java runtime instead. It is resolved once per game
 * process: later changes of either have no effect.
 */
public final class Net {
    private static volatile String host;
    private static volatile int port;

    private Net() {
    }

    private static synchronized void resolve() {
        if (host != null) return;
        // String.trim drops every character up to U+0020 at both ends, which is the rule we want.
        String given = System.getProperty("kestrova.launcher", "").trim();
        if (!given.isEmpty()) {
            int colon = given.lastIndexOf(':');
            if (colon > 0) {
                // The host is published before the port is parsed: a bad port fails this request,
                // and the later ones go to port 0 and fail to connect rather than to a guess.
                host = given.substring(0, colon);
                port = Integer.parseInt(given.substring(colon + 1));
            } else {
                host = given;
                port = 7241;
            }
            return;
        }
        String fileHost;
        int filePort;
        try {
            Path javaHome = Paths.get(System.getProperty("java.home"));
            Path file = javaHome.resolve("authserver.txt");
            if (!Files.isRegularFile(file)) file = javaHome.getParent().resolve("authserver.txt");
            List<String> lines = Files.readAllLines(file, StandardCharsets.UTF_8);
            fileHost = lines.get(0).trim();
            filePort = lines.size() > 1 ? Integer.parseInt(lines.get(1).trim()) : 7241;
        } catch (Exception e) {
            fileHost = "127.0.0.1";
            filePort = 7241;
        }
        port = filePort;
        host = fileHost;
    }

    /** Sends "type|json" as a tagged request and answers the server's text. */
    public static String request(int type, String json) throws IOException {
        resolve();
        byte[] payload = (type + "|" + json).getBytes(StandardCharsets.UTF_8);
        try (Socket socket = new Socket()) {
            socket.connect(new InetSocketAddress(host, port), 8000);
            socket.setSoTimeout(20000);
            socket.setTcpNoDelay(true);
            // Four unbuffered writes: the server reads the frame by length, not by segment.
            OutputStream out = socket.getOutputStream();
            long length = payload.length;
            byte[] lengthBytes = new byte[8];
            for (int i = 0; i < 8; i++) lengthBytes[i] = (byte) (length >>> (56 - 8 * i));
            out.write(1);
            out.write(2);
            out.write(lengthBytes);
            out.write(payload);

            DataInputStream in = new DataInputStream(socket.getInputStream());
            int status = in.readUnsignedByte();
            long answerLength = in.readLong();
            // Checked before anything is allocated: the length is the peer's word, not ours.
            if (answerLength < 0 || answerLength > 16777216L) {
                throw new IOException("bad response length " + answerLength);
            }
            byte[] body = new byte[(int) answerLength];
            in.readFully(body);
            String text = new String(body, StandardCharsets.UTF_8);
            if (status != 0) throw new IOException("LauncherServer: " + text);
            return text;
        }
    }

    /** The JSON string literal of a text. */
    public static String q(String text) {
        StringBuilder out = new StringBuilder(text.length() + 2);
        out.append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                default:
                    if (c < 0x20) {
                        // Spelled out rather than String.format, whose output follows the locale.
                        out.append("\\u00").append(Character.forDigit(c >> 4, 16)).append(Character.forDigit(c & 15, 16));
                    } else {
                        out.append(c);
                    }
            }
        }
        return out.append('"').toString();
    }
}
