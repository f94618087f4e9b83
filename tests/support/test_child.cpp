// A helper program for tests of child processes, in place of a real game. It carries out its
// arguments in order:
//   --echo            prints {"args": [...], "cwd": "...", "env": [...]} as JSON on stdout and
//                     exits (the arguments after it are only echoed)
//   --fds             prints the numbers of its open file descriptors, one per line, on stdout
//   --out=TEXT        writes TEXT to stdout ("\n", "\r", "\\" and "\xHH" decoded; nothing added)
//   --err=TEXT        the same on stderr
//   --lines=N         writes N lines "line I" (I from 1) to stdout as fast as it can
//   --both=N          writes N lines "out I" to stdout and "err I" to stderr, interleaved
//   --long=BYTES      writes one line of BYTES letters "x" and a line feed to stdout
//   --sleep=MS        sleeps
//   --window=WxH      opens an X window of that size, maps it, waits until it shows, prints
//                     "window ID" (ID in decimal) on stdout
//   --hidden=WxH      the same without mapping the window
//   --child           runs the remaining arguments in a child process of its own and exits with
//                     the child's code
//   --hold            waits until killed (or until the test process that started it ends)
//   --signal=N        raises signal N
//   --exit=N          exits with code N
// Without --exit the program exits with 0 at the end.

#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) std::exit(120);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Ends this helper when the process that started it ends, so no window outlives a test.
void die_with_parent() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

std::pair<std::uint16_t, std::uint16_t> parse_size(std::string_view text) {
    const auto x = text.find('x');
    return {static_cast<std::uint16_t>(std::stoi(std::string(text.substr(0, x)))),
            static_cast<std::uint16_t>(std::stoi(std::string(text.substr(x + 1))))};
}

xcb_connection_t* g_display = nullptr;  // kept open: the window lives as long as the connection

void open_window(std::string_view size_text, bool map) {
    die_with_parent();
    const auto [width, height] = parse_size(size_text);
    g_display = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(g_display)) std::exit(121);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(g_display)).data;
    const xcb_window_t window = xcb_generate_id(g_display);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(g_display, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    if (map) {
        xcb_map_window(g_display, window);
        xcb_flush(g_display);
        while (xcb_generic_event_t* event = xcb_wait_for_event(g_display)) {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped) break;
        }
    } else {
        std::free(xcb_get_input_focus_reply(g_display, xcb_get_input_focus(g_display), nullptr));  // a round trip
    }
    write_all(1, "window " + std::to_string(window) + "\n");
}

int run_child(int argc, char** argv, int from) {
    std::vector<char*> args{argv[0]};
    for (int i = from; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return 122;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 122;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string_view name) { return std::string(arg.substr(name.size())); };
        if (arg == "--echo") {
            nlohmann::json out{{"args", nlohmann::json::array()}, {"env", nlohmann::json::array()}};
            for (int j = 1; j < argc; ++j) out["args"].push_back(argv[j]);
            for (char** e = environ; *e; ++e) out["env"].push_back(*e);
            out["cwd"] = std::filesystem::current_path().string();
            write_all(1, out.dump() + "\n");
            return 0;  // the other arguments are data to echo
        } else if (arg == "--fds") {
            std::string out;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
                out += entry.path().filename().string() + "\n";
            write_all(1, out);  // the iterator's own descriptor is among them
        } else if (arg.starts_with("--out=")) {
            write_all(1, decode(value("--out=")));
        } else if (arg.starts_with("--err=")) {
            write_all(2, decode(value("--err=")));
        } else if (arg.starts_with("--lines=")) {
            const long n = std::stol(value("--lines="));
            std::string chunk;
            for (long k = 1; k <= n; ++k) {
                chunk += "line " + std::to_string(k) + "\n";
                if (chunk.size() > 60000) write_all(1, std::exchange(chunk, {}));
            }
            write_all(1, chunk);
        } else if (arg.starts_with("--both=")) {
            const long n = std::stol(value("--both="));
            for (long k = 1; k <= n; ++k) {
                write_all(1, "out " + std::to_string(k) + "\n");
                write_all(2, "err " + std::to_string(k) + "\n");
            }
        } else if (arg.starts_with("--long=")) {
            std::string line(std::stoul(value("--long=")), 'x');
            line += '\n';
            write_all(1, line);
        } else if (arg.starts_with("--sleep=")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value("--sleep="))));
        } else if (arg.starts_with("--window=")) {
            open_window(value("--window="), true);
        } else if (arg.starts_with("--hidden=")) {
            open_window(value("--hidden="), false);
        } else if (arg == "--child") {
            die_with_parent();
            return run_child(argc, argv, i + 1);
        } else if (arg == "--hold") {
            die_with_parent();
            for (;;) ::pause();
        } else if (arg.starts_with("--signal=")) {
            std::raise(std::stoi(value("--signal=")));
        } else if (arg.starts_with("--exit=")) {
            return std::stoi(value("--exit="));
        } else {
            std::cerr << "test_child: unknown argument " << arg << "\n";
            return 125;
        }
    }
    return 0;
}
