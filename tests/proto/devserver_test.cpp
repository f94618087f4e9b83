// The reference server's own rules: it must never serve outside its root, and its sign-in
// answers must be the forms the launcher reads.

#include "devserver/devserver.hpp"
#include "proto/download.hpp"
#include "proto/exchange.hpp"
#include "proto/file_list.hpp"
#include "proto/support.hpp"
#include "support/child_process.hpp"
#include "update/xxh64_file.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kv::proto::RequestTag;
using kv::test::error_of;
using kv::run_sync;

// Members are built in declaration order, so base and root exist before server is built from
// make_options(), which first lays out the files. Inside root, pub/ok.txt is the one file meant to
// be served. secret.txt lies outside root, and root/escape is a folder link back to base.
class DevServerTest : public ::testing::Test {
protected:
    kv::test::TempFolder base;
    std::filesystem::path root = base / "root";
    kv::devserver::DevServer server{make_options()};

    kv::devserver::Options make_options() {
        kv::test::write_file(root / "pub/ok.txt", "ok");
        kv::test::write_file(base / "secret.txt", "secret");
        // escape/secret.txt would reach the secret if the server followed this link.
        std::filesystem::create_directory_symlink(base.path(), root / "escape");
        // One user, whose display name itself contains a colon.
        kv::test::write_file(base / "users.json",
                             R"([{"login":"demo","password":"pw","name":"Demo:Player","token":"t0k"}])");
        return {.root = root, .users_file = base / "users.json"};
    }
    // Downloads into base/out/x and returns the error text. The tests read an empty text as a
    // success.
    std::string fetch_error(std::string path) {
        return error_of(kv::proto::download_file(server.endpoint(), std::move(path), base / "out/x"));
    }
    std::string sign_in(std::string request) {
        // Returns the server's raw answer to a login-tagged request.
        return run_sync(kv::proto::tagged_request(server.endpoint(), RequestTag::login, std::move(request)));
    }
};

TEST_F(DevServerTest, NeverServesOutsideItsRoot) {
    EXPECT_EQ(fetch_error("pub/ok.txt"), "");
    // Parent steps, an absolute path, the link out of root, a doubled slash, a folder and the
    // empty path all get the same "File not found" answer, so even the harmless "pub//ok.txt" is
    // refused.
    for (const char* path : {"../secret.txt", "pub/../../secret.txt", "/etc/passwd", "escape/secret.txt",
                             "pub//ok.txt", "pub", ""})
        EXPECT_EQ(fetch_error(path), "сервер ответил ошибкой: File not found") << path;
    // A file list through the link is refused as a missing folder.
    EXPECT_EQ(error_of(kv::proto::file_list_request(server.endpoint(), "escape")),
              "сервер ответил ошибкой: нет такой папки");
}

TEST_F(DevServerTest, SignInJoinAndCheckAnswers) {
    // The login matches regardless of case ("DEMO"), while the password must match exactly.
    // Success answers with OK, the name and the token, joined by colons, even though the name
    // holds a colon of its own.
    EXPECT_EQ(sign_in(R"({"login":"DEMO","password":"pw"})"), "OK:Demo:Player:t0k");
    EXPECT_EQ(sign_in(R"({"login":"demo","password":"PW"})"), "WRONG_PASSWORD");
    EXPECT_EQ(sign_in(R"({"login":"","password":"pw"})"), "AUTH_INVALID_DATA");
    EXPECT_EQ(sign_in("not json"), "AUTH_PARSE_ERROR");

    auto tagged = [&](RequestTag tag, std::string text) {
        return run_sync(kv::proto::tagged_request(server.endpoint(), tag, std::move(text)));
    };
    // The order matters. A check says NO before any join, and a join with a wrong token changes
    // nothing. Only after the join with the right token does the same check answer YES.
    EXPECT_EQ(tagged(RequestTag::check, R"({"serverId":"s1","username":"Demo:Player"})"), "NO");
    EXPECT_EQ(tagged(RequestTag::join, R"({"accessToken":"bad","serverId":"s1","username":"Demo:Player"})"), "NO");
    EXPECT_EQ(tagged(RequestTag::join, R"({"accessToken":"t0k","serverId":"s1","username":"Demo:Player"})"), "YES");
    EXPECT_EQ(tagged(RequestTag::check, R"({"serverId":"s1","username":"Demo:Player"})"), "YES");
}

TEST(DevServerFault, CommandLineForm) {
    // The drip value 4/10 splits into a byte count of 4 and a pause of 10. The refuse value keeps
    // "x, y" whole, comma and space included.
    const auto f = kv::devserver::parse_fault("path=a/b.jar,delay=50,close-after=12,drip=4/10,refuse=x, y");
    EXPECT_EQ(f.path, "a/b.jar");
    EXPECT_EQ(f.delay.count(), 50);
    EXPECT_EQ(f.close_after, 12u);
    EXPECT_EQ(f.drip_bytes, 4u);
    EXPECT_EQ(f.drip_pause.count(), 10);
    EXPECT_EQ(f.refuse, "x, y");
    // A negative length is accepted as given.
    const auto g = kv::devserver::parse_fault("tag=2,length=-5,stall-after=9");
    EXPECT_EQ(g.tag, 2u);
    EXPECT_EQ(g.length, -5);
    EXPECT_EQ(g.stall_after, 9u);
    // A value that is not a number, or an unknown key, throws kv::Error.
    EXPECT_THROW(kv::devserver::parse_fault("tag=x"), kv::Error);
    EXPECT_THROW(kv::devserver::parse_fault("bogus=1"), kv::Error);
}

}  // namespace

namespace {

// The binary prints its address once ready and applies faults given on its command line; given a
// launcher executable, it serves that file alone as the folder "launcher", with its own hash, as the
// starter's check asks for it.
TEST(DevServerBinary, PrintsItsAddressAndTakesFaultsAndALauncher) {
    // The server binary is found under the build folder named by KV_BUILD_DIR.
    const char* build = std::getenv("KV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string binary = std::string(build) + "/tools/devserver/kv-devserver";
    kv::test::TempFolder root;
    kv::test::write_file(root / "a/b.txt", "hello");
    // This stale file sits in root's launcher folder on disk, and the test later expects it to be
    // refused.
    kv::test::write_file(root / "launcher/stale.exe", "stale");
    kv::test::TempFolder build_dir;
    const std::string launcher_bytes(100000, 'k');
    kv::test::write_file(build_dir / "kestrova", launcher_bytes);

    // Port 0 lets the system choose the port. The fault refuses tag 1 with a text that holds a
    // comma and a space.
    const kv::test::Child child = kv::test::spawn_with_stdout_pipe(
        binary, {"--root", root.path().string(), "--port", "0", "--launcher", (build_dir / "kestrova").string(),
                 "--fault", "tag=1,refuse=закрыто, до утра"});
    // Stops the server when the test leaves, a failed ASSERT included.
    kv::test::StopAtEnd server(child.pid, "kv-devserver");
    const std::string line = kv::test::read_line(child.out);
    ::close(child.out);

    ASSERT_TRUE(line.starts_with("listening 127.0.0.1:")) << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.find(':') + 1)));
    // The server-list request is the one the tag=1 fault refuses, and its text comes back
    // unchanged.
    EXPECT_EQ(error_of(kv::proto::tagged_request({"127.0.0.1", port}, RequestTag::server_list, "")),
              "сервер ответил ошибкой: закрыто, до утра");
    kv::test::TempFolder out_dir;
    EXPECT_EQ(error_of(kv::proto::download_file({"127.0.0.1", port}, "a/b.txt", out_dir / "b.txt")), "");
    EXPECT_EQ(kv::test::read_file(out_dir / "b.txt"), "hello");

    const kv::proto::FileList launcher = run_sync(kv::proto::file_list_request({"127.0.0.1", port}, "launcher"));
    // The launcher folder lists only Kestrova.exe, with the xxh64 of the given file. The total is
    // that file's 100000 bytes.
    EXPECT_EQ(launcher, (kv::proto::FileList{{{"launcher/Kestrova.exe", kv::xxh64_file(build_dir / "kestrova")}},
                                             launcher_bytes.size()}));
    EXPECT_EQ(error_of(kv::proto::download_file({"127.0.0.1", port}, "launcher/Kestrova.exe", out_dir / "k")), "");
    EXPECT_EQ(kv::test::read_file(out_dir / "k"), launcher_bytes);
    // stale.exe is refused even though it exists under root.
    EXPECT_EQ(error_of(kv::proto::download_file({"127.0.0.1", port}, "launcher/stale.exe", out_dir / "s")),
              "сервер ответил ошибкой: File not found");


    // stop() gives the wait status, and a clean exit with code 0 is expected.
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
