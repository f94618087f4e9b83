// "server_images" end to end against the reference launcher server serving an "images" folder.

#include "images/server_images.hpp"
#include "images/picture_decoders.hpp"
#include "images/picture_fixtures.hpp"

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "config/folders.hpp"
#include "core/base64.hpp"
#include "core/run_sync.hpp"
#include "devserver/devserver.hpp"
#include "directory/commands.hpp"
#include "proto/file_list.hpp"
#include "shell/headless_app.hpp"
#include "support/temp_folder.hpp"

#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <future>

namespace kv {
namespace {

namespace fs = std::filesystem;

// A development server serves the `files` folder. The app state is pointed at that server and
// keeps its data in `data`, whose cache/images subfolder the tests inspect, and a two-thread pool
// runs the work.
class ServerImages : public ::testing::Test {
protected:
    ServerImages() : st(default_config(), false) {
        auto config = st.config.lock();
        config->host = "127.0.0.1";
        config->port = server.port();
        config->settings.dir = data.path().string();
    }

    // The answer, and what the call wrote to the standard error stream.
    std::pair<json, std::string> call(std::vector<std::string> names) {
        ::testing::internal::CaptureStderr();
        // run_sync waits for the asynchronous call, so the captured stderr holds only what this
        // call printed.
        json answer = run_sync(server_images(st, std::move(names), pool));
        return {answer, ::testing::internal::GetCapturedStderr()};
    }
    std::string serve(const std::string& name, const std::string& bytes) { return files.write("images/" + name, bytes); }
    // The cache file of a listed picture, as the list names its version.
    std::string cached_name(const std::string& name, const std::string& server_file) {
        // Asks the server for the images listing and builds key.version.jpg from the version the
        // list gives that file, which is the name the cache should hold.
        const auto list = run_sync(proto::file_list_request(server.endpoint(), "images"));
        return name + "." + std::to_string(*list.files.at("images/" + server_file)) + ".jpg";
    }
    std::vector<std::string> cache_files() { return test::file_names(cache); }
    std::string data_address(const std::string& file) {
        return "data:image/jpeg;base64," + base64_encode(test::read_file(cache / file));
    }

    test::TempFolder files;
    test::TempFolder data;
    fs::path cache = data / "cache" / "images";
    devserver::DevServer server{devserver::Options{.root = files.path()}};
    AppState st;
    boost::asio::thread_pool pool{2};
    const RgbImage picture = test::pattern_image(320, 200);
};

TEST_F(ServerImages, FetchesEachFormatOnceAndAnswersDataAddresses) {
    serve("classic.png", test::encode_png(picture));
    serve("sky.WEBP", test::encode_webp(picture, false));
    serve("lobby.jpeg", test::encode_jpeg(picture));
    serve("extra.png", test::encode_png(picture));  // listed, never asked for

    // Of these names, bad/name is no valid key, nope and Classic are not listed (keys keep case),
    // and classic comes twice. The answer has one entry per cached key and the log stays empty, so
    // such names are dropped silently.
    const auto [answer, log] = call({"sky", "classic", "bad/name", "nope", "lobby", "classic", "Classic"});
    const std::vector<std::string> expected_files{cached_name("classic", "classic.png"), cached_name("lobby", "lobby.jpeg"),
                                                  cached_name("sky", "sky.WEBP")};
    EXPECT_EQ(cache_files(), expected_files);  // nothing else: no downloads, no temporary files
    EXPECT_EQ(answer, (json{{"classic", data_address(expected_files[0])},
                            {"lobby", data_address(expected_files[1])},
                            {"sky", data_address(expected_files[2])}}));
    EXPECT_EQ(log, "");
    // Skips the 23 characters of "data:image/jpeg;base64," to decode the card made from the lossy
    // WebP source, which also comes out 480 wide.
    const auto jpeg = base64_decode(answer["sky"].get<std::string>().substr(23));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(decode_jpeg(test::bytes_of(*jpeg)).width, 480);

    // The steady state: the list only, and nothing written.
    const auto times = [&] {
        std::vector<fs::file_time_type> t;
        for (const auto& f : expected_files) t.push_back(fs::last_write_time(cache / f));
        return t;
    };
    const auto before = times();
    const auto requests = server.requests();
    EXPECT_EQ(call({"sky", "classic", "lobby"}).first, answer);
    // Once the cache is filled, a call makes exactly one request, the list, and rewrites no file.
    EXPECT_EQ(server.requests(), requests + 1);
    EXPECT_EQ(times(), before);
}

// Old leftovers of "a" are planted beside its first version. Serving different pixels (seed 2)
// changes the listed version, and caching it removes every other file of "a" while the files of
// "a.b" and "b" stay.
TEST_F(ServerImages, NewVersionReplacesOlderOnesAndLeftoversOfThatNameOnly) {
    serve("a.png", test::encode_png(picture));
    call({"a"});
    const std::string first = cached_name("a", "a.png");
    for (const char* name : {"a.-3.jpg", "a.download.abcdefghijklmnop.png.kvpart", "a.7.jpg.0123456789abcdef.tmp",
                             "a.b.1.jpg", "b.1.jpg"})
        test::write_file(cache / name, "x");

    serve("a.png", test::encode_png(test::pattern_image(320, 200, 2)));
    const auto [answer, log] = call({"a"});
    const std::string second = cached_name("a", "a.png");
    ASSERT_NE(first, second);
    EXPECT_EQ(cache_files(), (std::vector<std::string>{second, "a.b.1.jpg", "b.1.jpg"}));
    EXPECT_EQ(answer, (json{{"a", data_address(second)}}));
    EXPECT_EQ(log, "");
}

// broken.jpg holds PNG bytes, cut.png is half a file and huge.png is a header declaring 100000 x
// 100000 with no data. Each fails alone with one log line; broken falls back to its older cached
// file, cut and huge drop out, and good still caches.
TEST_F(ServerImages, BadPicturesFailAloneAndOlderVersionsStand) {
    const std::string png = test::encode_png(picture);
    serve("good.png", png);
    serve("broken.jpg", png);  // not what its name says
    serve("cut.png", png.substr(0, png.size() / 2));
    serve("huge.png", test::png_header(100000, 100000) + test::png_chunk("IEND", ""));
    test::write_file(cache / "broken.1.jpg", "older broken");

    const auto [answer, log] = call({"broken", "cut", "good", "huge"});
    const std::string good = cached_name("good", "good.png");
    EXPECT_EQ(answer, (json{{"broken", "data:image/jpeg;base64," + base64_encode("older broken")},
                            {"good", data_address(good)}}));
    EXPECT_EQ(log,
              "[images] broken: не удалось прочитать картинку: Not a JPEG file: starts with 0x89 0x50\n"
              "[images] cut: не удалось прочитать картинку: файл обрывается\n"
              "[images] huge: не удалось прочитать картинку: Invalid IHDR data: Image width exceeds user limit in IHDR\n");
    EXPECT_EQ(cache_files(), (std::vector<std::string>{"broken.1.jpg", good}));  // no download left behind
}

TEST_F(ServerImages, WithoutTheListOrTheFileTheNewestCachedVersionServes) {
    serve("x.png", test::encode_png(picture));
    test::write_file(cache / "x.1.jpg", "first");
    test::write_file(cache / "x.2.jpg", "second");
    // x.1.jpg is set 5 seconds older than x.2.jpg, so x.2.jpg is the newest version.
    fs::last_write_time(cache / "x.1.jpg", fs::last_write_time(cache / "x.2.jpg") - std::chrono::seconds(5));

    server.set_faults({{.tag = 2u, .refuse = std::string("Too many requests")}});
    // With the list request refused, x is served from its newest cached version without a
    // download. y, which has no cached version, is left out, and the list failure is logged once.
    auto [answer, log] = call({"x", "y"});
    EXPECT_EQ(answer, (json{{"x", "data:image/jpeg;base64," + base64_encode("second")}}));
    EXPECT_EQ(log, "[images] список картинок недоступен: сервер ответил ошибкой: Too many requests\n");

    // This time the list works but the connection closes during the download of images/x.png. x
    // still gets x.2.jpg, and the partial download is deleted.
    server.set_faults({{.path = std::string("images/x.png"), .close_after = 20u}});
    std::tie(answer, log) = call({"x"});
    EXPECT_EQ(answer, (json{{"x", "data:image/jpeg;base64," + base64_encode("second")}}));
    EXPECT_EQ(log, "[images] x: соединение оборвалось при загрузке images/x.png\n");
    EXPECT_EQ(cache_files(), (std::vector<std::string>{"x.1.jpg", "x.2.jpg"}));  // the partial file removed
}

// Two calls for the same three names, in opposite orders, run at once on the shared state and
// pool. Afterwards the cache must hold exactly one version per key, and both answers must be
// complete.
TEST_F(ServerImages, TwoCallsAtOnceNeverLeaveAHalfPicture) {
    for (const char* name : {"a", "b", "c"}) serve(std::string(name) + ".png", test::encode_png(picture));
    auto other = std::async(std::launch::async, [&] { return run_sync(server_images(st, {"c", "b", "a"}, pool)); });
    ::testing::internal::CaptureStderr();
    const json mine = run_sync(server_images(st, {"a", "b", "c"}, pool));
    ::testing::internal::GetCapturedStderr();  // a call may lose its download to the other's clean-up
    const json theirs = other.get();
    const std::vector<std::string> expected{cached_name("a", "a.png"), cached_name("b", "b.png"), cached_name("c", "c.png")};
    EXPECT_EQ(cache_files(), expected);
    const json whole{{"a", data_address(expected[0])}, {"b", data_address(expected[1])}, {"c", data_address(expected[2])}};
    EXPECT_EQ(mine, whole);
    EXPECT_EQ(theirs, whole);
}

// A data folder path with an embedded NUL must fail the whole call with kFolderTextWithNul before
// anything is made: nothing appears in data, not even the folder k named before the NUL.
TEST_F(ServerImages, ADataFolderWithANulMakesNoCacheAnywhere) {
    using namespace std::string_literals;
    serve("a.png", test::encode_png(picture));
    st.config.with_lock([&](Config& c) { c.settings.dir = (data / "k").string() + "\0/x"s; });
    try {
        run_sync(server_images(st, {"a"}, pool));
        ADD_FAILURE() << "answered";
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), kFolderTextWithNul);
    }
    EXPECT_TRUE(test::file_names(data.path()).empty());
}

// The command runs through the dispatcher in a headless app with the window "main". Names given as
// an array answer only the listed key a, starting with the base64 of a JPEG's opening bytes. A
// string in place of the array is refused with the argument-type message.
TEST_F(ServerImages, ThroughTheCommandTable) {
    serve("a.png", test::encode_png(picture));
    Dispatcher d;
    register_directory_commands(d, st);
    ShellSetup setup;
    setup.context.command_windows = {"main"};
    setup.commands = [&d](Invocation inv) { return d.dispatch(std::move(inv)); };
    HeadlessApp app(std::move(setup));
    const CommandAnswer answer = app.invoke("main", "server_images", {{"names", {"a", "zz"}}}).get();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.size(), 1u);
    EXPECT_TRUE(answer.value["a"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    EXPECT_EQ(app.invoke("main", "server_images", {{"names", "a"}}).get(),
              CommandAnswer::failure("invalid args `names` for command `server_images`: type must be array, but is string"));
    // Stops the headless app and waits for it before the test ends and the fixture's server and
    // folders are destroyed.
    app.request_exit(0);
    app.wait_exit();
}

}  // namespace
}  // namespace kv
