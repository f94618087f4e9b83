// The game window search against a private X server, with helper processes as the game.

#include "launch/find_game_window.hpp"

#include "shell/xvfb.hpp"
#include "support/child_process.hpp"
#include "support/env_guard.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One helper process standing in for the game; killed at the end (its own children die with it).
class Helper {
public:
    explicit Helper(std::vector<std::string> args) : child_(kv::test::spawn_with_stdout_pipe(KV_TEST_CHILD, args)) {}
    ~Helper() {
        kv::test::kill_child(child_.pid, "kv_test_child");
        ::close(child_.out);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid); }

    // Waits for the helper's "window ID" line (its window is then made, and shown if asked for).
    xcb_window_t window() {
        std::string line;
        char c = 0;
        pollfd p{child_.out, POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1 && ::read(child_.out, &c, 1) == 1 && c != '\n') line += c;
        EXPECT_TRUE(line.starts_with("window ")) << line;
        return line.starts_with("window ") ? static_cast<xcb_window_t>(std::stoul(line.substr(7))) : 0;
    }

private:
    kv::test::Child child_;
};

class FindGameWindowTest : public ::testing::Test {
protected:
    kv::test::XvfbDisplay display_;
};

TEST_F(FindGameWindowTest, AWindowCountsFrom200By150) {
    const struct {
        std::string size;
        bool found;
    } cases[] = {{"199x400", false}, {"200x149", false}, {"200x150", true}, {"1280x720", true}};
    for (const auto& c : cases) {
        Helper game({"--window=" + c.size, "--hold"});
        game.window();
        EXPECT_EQ(kv::find_game_window(game.pid()), c.found) << c.size;
    }
}

TEST_F(FindGameWindowTest, AWindowThatIsNotShownDoesNotCount) {
    Helper game({"--hidden=800x600", "--hold"});
    game.window();
    EXPECT_FALSE(kv::find_game_window(game.pid()));
}

TEST_F(FindGameWindowTest, OnlyTheGamesOwnFamilyCounts) {
    Helper game({"--hold"});
    Helper other({"--window=800x600", "--hold"});
    other.window();
    EXPECT_FALSE(kv::find_game_window(game.pid()));
    EXPECT_TRUE(kv::find_game_window(other.pid()));
}

TEST_F(FindGameWindowTest, AWindowOfAGrandchildCounts) {
    Helper game({"--child", "--window=800x600", "--hold"});  // the game's child opens the window
    game.window();
    EXPECT_TRUE(kv::find_game_window(game.pid()));
}

// What a reparenting window manager does: its own frame becomes the child of the root and the
// game's window moves inside it, marked with WM_STATE.
TEST_F(FindGameWindowTest, AGameWindowInsideAWindowManagersFrameCounts) {
    Helper game({"--window=640x480", "--hold"});
    const xcb_window_t client = game.window();
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owner(c, xcb_disconnect);
    const auto round_trip = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t frame = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 660, 510, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_reparent_window(c, client, frame, 10, 20);
    xcb_map_window(c, frame);
    round_trip();
    // Without WM_STATE the frame stands for the window, and the frame is not the game's.
    EXPECT_FALSE(kv::find_game_window(game.pid()));

    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
    ASSERT_NE(atom, nullptr);
    const std::uint32_t state[2] = {1, XCB_NONE};  // NormalState, no icon
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, atom->atom, atom->atom, 32, 2, state);
    std::free(atom);
    round_trip();
    EXPECT_TRUE(kv::find_game_window(game.pid()));
}

TEST(FindGameWindow, NoProcessOrNoDisplayFindsNothing) {
    EXPECT_FALSE(kv::find_game_window(0));
    kv::test::EnvGuard env;
    env.set("DISPLAY", ":4242");
    EXPECT_FALSE(kv::find_game_window(static_cast<std::uint32_t>(::getpid())));
}

}  // namespace
