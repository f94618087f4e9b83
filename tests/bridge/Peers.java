import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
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

    /** A server on 127.0.0.1 that handles one connection at a time until closed. */
    abstract static class FakeServer implements Closeable {
        private final ServerSocket server;

        FakeServer() throws IOException {
            server = new ServerSocket(0, 50, InetAddress.getByName("127.0.0.1"));
        }

        // Started by the subclass once its own fields are set.
        void serve() {
            Thread accept = new Thread(() -> {
                while (true) {
                    try (Socket socket = server.accept()) {
                        socket.setSoTimeout(10000);
                        handle(socket, System.nanoTime());
                    } catch (IOException e) {
                        if (server.isClosed()) return;
                        // A client that gave up mid-answer (the oversize cases) is expected.
                    }
                }
            });
            accept.setDaemon(true);
            accept.start();
        }

        abstract void handle(Socket socket, long arrived) throws IOException;

        int port() {
            return server.getLocalPort();
        }

        @Override
        public void close() throws IOException {
            server.close();
        }
    }

    /**
     * A launcher server whose answers the test chooses: for each request the reply function gives
     * the bytes to send (null: close without a word). Records every request with its arrival time.
     */
    static final class FakeLauncher extends FakeServer {
        private final Function<String, byte[]> reply;
        private final List<Received> received = new CopyOnWriteArrayList<>();

        FakeLauncher(Function<String, byte[]> reply) throws IOException {
            this.reply = reply;
            serve();
        }

        @Override
        void handle(Socket socket, long arrived) throws IOException {
            DataInputStream in = new DataInputStream(socket.getInputStream());
            int lead = in.readUnsignedByte();
            int kind = in.readUnsignedByte();
            long length = in.readLong();
            if (length < 0 || length > (1 << 20)) throw new IOException("request too long");
            byte[] payload = new byte[(int) length];
            in.readFully(payload);
            String text = new String(payload, StandardCharsets.UTF_8);
            received.add(new Received(arrived, lead, kind, text));
            byte[] answer = reply.apply(text);
            if (answer != null) socket.getOutputStream().write(answer);
        }

        List<Received> received() {
            return received;
        }
    }

    /** A session-refresh endpoint that answers one chosen line (null: none) and records what it was sent. */
    static final class FakeRefresh extends FakeServer {
        private final String answer;
        private final List<String> received = new CopyOnWriteArrayList<>();

        FakeRefresh(String answer) throws IOException {
            this.answer = answer;
            serve();
        }

        @Override
        void handle(Socket socket, long arrived) throws IOException {
            InputStream in = socket.getInputStream();
            ByteArrayOutputStream text = new ByteArrayOutputStream();
            for (int lines = 0, b; lines < 2 && text.size() < 1024 && (b = in.read()) >= 0;) {
                text.write(b);
                if (b == '\n') lines++;
            }
            received.add(text.toString(StandardCharsets.UTF_8));
            if (answer != null) socket.getOutputStream().write((answer + "\n").getBytes(StandardCharsets.UTF_8));
        }

        List<String> received() {
            return received;
        }
    }

    /** A port on 127.0.0.1 where nothing listens (it did a moment ago). */
    static int closedPort() throws IOException {
        try (ServerSocket s = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            return s.getLocalPort();
        }
    }

    /**
     * A program of ours, stopped when closed; its first line of output is kept. Every wait on it is
     * bounded: a program that stays silent, or that outlives its stop by 10 s, is killed and
     * counted as a failure by its name.
     */
    static final class Program implements Closeable {
        private final Process process;
        private final String name;
        final String firstLine;

        Program(List<String> command, Map<String, String> env) throws IOException {
            ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT);
            builder.environment().putAll(env);
            name = Path.of(command.get(0)).getFileName() + (command.size() > 1 ? " " + command.get(1) : "");
            process = builder.start();
            BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            CompletableFuture<String> line = CompletableFuture.supplyAsync(() -> {
                try {
                    return out.readLine();
                } catch (IOException e) {
                    return null;
                }
            });
            String first;
            try {
                first = line.get(60, TimeUnit.SECONDS);
            } catch (TimeoutException | ExecutionException | InterruptedException e) {
                first = null;
            }
            if (first == null) {
                kill();
                throw new IOException(name + " ended or stayed silent without a word");
            }
            firstLine = first;
        }

        @Override
        public void close() {
            process.destroy();
            try {
                if (process.waitFor(10, TimeUnit.SECONDS)) return;
                BridgeDriver.expect(name + " (pid " + process.pid() + ")", "running 10 s after SIGTERM", "an end");
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            kill();
        }

        private void kill() {
            process.destroyForcibly();
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS))
                    BridgeDriver.expect(name + " (pid " + process.pid() + ")", "running after SIGKILL", "an end");
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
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
