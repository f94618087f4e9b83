import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;

/** The bridge's peers in the test, all on 127.0.0.1: fakes written here and the real programs. */
final class Peers {
    private Peers() {
    }

    /** One request as a fake launcher server received it. */
    record Received(long nanos, int lead, int kind, String payload) {
    }

    /** The answer bytes of the launcher-server frame: status, the length field as given, the body. */
    static byte[] frame(int status, long length, byte[] body) {
        return ByteBuffer.allocate(9 + body.length).put((byte) status).putLong(length).put(body).array();
    }

    static byte[] frame(int status, String body) {
        byte[] bytes = body.getBytes(StandardCharsets.UTF_8);
        return frame(status, bytes.length, bytes);
    }

    /**
     * A launcher server whose answers the test chooses: for each request the reply function gives
     * the bytes to send (null: close without a word). Records every request with its arrival time.
     */
    static final class FakeLauncher implements Closeable {
        private final ServerSocket server;
        private final List<Received> received = new CopyOnWriteArrayList<>();

        FakeLauncher(Function<String, byte[]> reply) throws IOException {
            server = new ServerSocket(0, 50, InetAddress.getByName("127.0.0.1"));
            Thread accept = new Thread(() -> {
                while (true) {
                    try (Socket socket = server.accept()) {
                        long arrived = System.nanoTime();
                        socket.setSoTimeout(10000);
                        DataInputStream in = new DataInputStream(socket.getInputStream());
                        int lead = in.readUnsignedByte();
                        int kind = in.readUnsignedByte();
                        long length = in.readLong();
                        if (length < 0 || length > (1 << 20)) throw new IOException("request too long");
                        byte[] payload = new byte[(int) length];
                        in.readFully(payload);
                        received.add(new Received(arrived, lead, kind, new String(payload, StandardCharsets.UTF_8)));
                        byte[] answer = reply.apply(new String(payload, StandardCharsets.UTF_8));
                        if (answer != null) socket.getOutputStream().write(answer);
                    } catch (IOException e) {
                        if (server.isClosed()) return;
                        // A client that gave up mid-answer (the oversize cases) is expected.
                    }
                }
            });
            accept.setDaemon(true);
            accept.start();
        }

        int port() {
            return server.getLocalPort();
        }

        List<Received> received() {
            return received;
        }

        @Override
        public void close() throws IOException {
            server.close();
        }
    }

    /** A session-refresh endpoint that answers one chosen line (null: none) and records what it was sent. */
    static final class FakeRefresh implements Closeable {
        private final ServerSocket server;
        private final List<String> received = new CopyOnWriteArrayList<>();

        FakeRefresh(String answer) throws IOException {
            server = new ServerSocket(0, 50, InetAddress.getByName("127.0.0.1"));
            Thread accept = new Thread(() -> {
                while (true) {
                    try (Socket socket = server.accept()) {
                        socket.setSoTimeout(10000);
                        received.add(readTwoLines(socket.getInputStream()));
                        OutputStream out = socket.getOutputStream();
                        if (answer != null) out.write((answer + "\n").getBytes(StandardCharsets.UTF_8));
                    } catch (IOException e) {
                        if (server.isClosed()) return;
                    }
                }
            });
            accept.setDaemon(true);
            accept.start();
        }

        private static String readTwoLines(InputStream in) throws IOException {
            ByteArrayOutputStream text = new ByteArrayOutputStream();
            int lines = 0;
            while (lines < 2 && text.size() < 1024) {
                int b = in.read();
                if (b < 0) break;
                text.write(b);
                if (b == '\n') lines++;
            }
            return text.toString(StandardCharsets.UTF_8);
        }

        int port() {
            return server.getLocalPort();
        }

        List<String> received() {
            return received;
        }

        @Override
        public void close() throws IOException {
            server.close();
        }
    }

    /** A port on 127.0.0.1 where nothing listens (it did a moment ago). */
    static int closedPort() throws IOException {
        try (ServerSocket s = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            return s.getLocalPort();
        }
    }

    /** A program of ours, stopped when closed; its first line of output is kept. */
    static final class Program implements Closeable {
        private final Process process;
        final String firstLine;

        Program(List<String> command, Map<String, String> env) throws IOException {
            ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT);
            builder.environment().putAll(env);
            process = builder.start();
            BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            firstLine = out.readLine();
            if (firstLine == null) throw new IOException(command + " ended without a word");
        }

        @Override
        public void close() {
            process.destroy();
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS)) process.destroyForcibly().waitFor();
            } catch (InterruptedException e) {
                process.destroyForcibly();
            }
        }
    }

    /** Runs a program to its end (at most 60 s) and fails unless it succeeds. */
    static void runToEnd(List<String> command, Map<String, String> env, Path dir) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true)
                .redirectOutput(dir.resolve("output.txt").toFile());
        builder.environment().putAll(env);
        Process process = builder.start();
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException(command + " did not end");
        }
        if (process.exitValue() != 0) throw new IOException(command + " failed, see " + dir.resolve("output.txt"));
    }
}
