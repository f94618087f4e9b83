/*
 * Runs kv::check_items on a kv::Runtime and checks which update items it reports as needing a
 * download, compared by sorted server path. Each item carries an optional expected XXH64 digest,
 * its server path and its local path. The verify list of path fragments picks which files are
 * hashed: a null list hashes all of them, an empty list none. Force reports every item. The second
 * test repeats tiny lists many times to expose races when checkers end while the run still starts
 * them.
 */
#include "core/runtime.hpp"
#include "support/temp_folder.hpp"
#include "update/check_stage.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>

namespace {

using kv::test::TempFolder;

// This is the digest the checker compares against: XXH64 with seed 0, with the unsigned result
// reinterpreted as signed.
std::int64_t hash_of(std::string_view text) { return static_cast<std::int64_t>(XXH64(text.data(), text.size(), 0)); }

std::vector<std::string> check(kv::Runtime& runtime, const std::vector<kv::UpdateItem>& items,
                               const std::vector<std::string>* verify, bool force) {
    // co_spawn with use_future turns the coroutine into a std::future. get() blocks this thread
    // until it ends on the runtime's threads and rethrows any exception from it.
    auto missing = boost::asio::co_spawn(runtime.executor(),
                                         kv::check_items(items, verify, force, runtime.blocking_pool()),
                                         boost::asio::use_future)
                       .get();
    std::vector<std::string> paths;
    for (const auto& file : missing) paths.push_back(file.server_path);
    // Sorting keeps the comparison independent of the order in which check_items returns the
    // files.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(CheckItems, CollectsStaleAndMissingFiles) {
    TempFolder updates;
    std::vector<kv::UpdateItem> items;
    // A null content writes no file, so that item is absent on disk.
    const auto add = [&](const std::string& key, std::optional<std::int64_t> hash, const char* content) {
        const std::string server_path = "Client/" + key;
        if (content) updates.write(server_path, content);
        items.push_back({hash, server_path, updates.path() / server_path});
    };
    add("mods/good.jar", hash_of("good"), "good");
    add("mods/bad.jar", hash_of("other"), "bad");
    add("libraries/bad.jar", hash_of("other"), "bad");
    add("libraries/nohash.jar", std::nullopt, "anything");
    add("absent.jar", std::nullopt, nullptr);
    // Indexes 0, 10, 20 and 30 hold "x" instead of "m", so 4 of these 40 are stale.
    for (int i = 0; i < 40; ++i) add("many/" + std::to_string(i), hash_of("m"), i % 10 == 0 ? "x" : "m");

    kv::Runtime runtime(2, 8);
    // With no list, every hashed file is checked. nohash.jar counts as current because it is
    // present, and good.jar matches its digest.
    EXPECT_THAT(check(runtime, items, nullptr, false),
                testing::ElementsAre("Client/absent.jar", "Client/libraries/bad.jar", "Client/many/0",
                                     "Client/many/10", "Client/many/20", "Client/many/30", "Client/mods/bad.jar"));
    const std::vector<std::string> mods{"MODS/"};
    // "MODS/" matches "Client/mods/", so case is ignored. Only mods/bad.jar is verified;
    // libraries/bad.jar and the many/ files pass on presence alone.
    EXPECT_THAT(check(runtime, items, &mods, false), testing::ElementsAre("Client/absent.jar", "Client/mods/bad.jar"));
    const std::vector<std::string> none;
    EXPECT_THAT(check(runtime, items, &none, false), testing::ElementsAre("Client/absent.jar"));
    // Force reports all 45 items, including the good one and the unhashed one.
    EXPECT_EQ(check(runtime, items, &none, true).size(), items.size());
    EXPECT_TRUE(check(runtime, {}, nullptr, false).empty());
}

// Checkers that all end at once, on other threads of a busy run time, while the run is still
// starting them (under the tsan preset a run that overlaps its own start is reported).
TEST(CheckItems, ShortListsAgainAndAgainOnManyThreads) {
    TempFolder updates;
    updates.write("Client/a.jar", "a");
    const std::vector<kv::UpdateItem> items{{hash_of("a"), "Client/a.jar", updates.path() / "Client/a.jar"},
                                            {std::nullopt, "Client/b.jar", updates.path() / "Client/b.jar"}};
    kv::Runtime runtime(4, 8);
    for (int i = 0; i < 200; ++i) {
        // a.jar matches its digest, and b.jar has no file, so it alone is reported. Each of the
        // 200 rounds also checks an empty list, which ends at once.
        EXPECT_THAT(check(runtime, items, nullptr, false), testing::ElementsAre("Client/b.jar"));
        EXPECT_TRUE(check(runtime, {}, nullptr, false).empty());
    }
}

}  // namespace
