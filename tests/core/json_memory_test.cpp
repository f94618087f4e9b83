// The heap that each reader of outside JSON takes for hostile answers: counted by a global
// operator new of this test program only (peak live bytes while one text is read).

#include "config/config_format.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_document.hpp"
#include "directory/server_profile.hpp"
#include "mcping/answers.hpp"
#include "proto/file_list.hpp"
#include "support/hostile_json.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// Live heap bytes of the whole program as malloc_usable_size reports them, so the counts can be
// larger than the requested sizes.
std::atomic<std::size_t> g_live{0};
// The highest value of g_live since peak_growth last reset it.
std::atomic<std::size_t> g_peak{0};

// Backs every replaced operator new. An alignment above max_align_t goes to aligned_alloc with the
// size rounded up to a multiple of the alignment (size 100 at alignment 64 becomes 128). A zero
// size asks malloc for one byte, so a null result always means failure.
void* counted_alloc(std::size_t size, std::size_t alignment = 0) {
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    // Counts the usable size, not the requested one, so counted_free, which has only the pointer,
    // subtracts exactly what was added here.
    const std::size_t bytes = malloc_usable_size(p);
    const std::size_t now = g_live.fetch_add(bytes) + bytes;
    std::size_t peak = g_peak.load();
    // On failure compare_exchange_weak reloads peak. The loop ends once the stored peak is at
    // least now, so concurrent allocations never lower it.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    // Subtracts the same usable size that was counted when the block was allocated, which keeps
    // g_live balanced.
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

// The peak of live heap bytes above the level at the start of one reading.
std::size_t peak_growth(const std::function<void()>& read) {
    // Resets the peak to the current level, so the result is only the rise during read(). The
    // start level already includes what the test holds, such as the input text.
    const std::size_t start = g_live.load();
    g_peak.store(start);
    // Exceptions are swallowed, so a reader that refuses the text after hitting its budget is
    // still measured.
    try {
        read();
    } catch (const std::exception&) {
    }
    return g_peak.load() - start;
}

using kv::test::deep_arrays;
using kv::test::empty_profiles;
using kv::test::tiny_arrays;

// 4 MiB of hostile text per case. The skip test allows a quarter of it, 1 MiB, of heap growth.
constexpr std::size_t kText = 4u << 20;

// What a reader does not keep is never built.
TEST(OutsideJsonMemory, SkippedValuesAreNeverBuilt) {
    const std::string arrays = tiny_arrays(kText);
    const std::string deep = deep_arrays(kText);
    for (const std::string* value : {&arrays, &deep}) {
        const std::string file_list = R"({"a":1,"b":)" + *value + "}";
        const std::string status = R"({"players":{"online":1},"description":)" + *value + "}";
        std::size_t kept = 0;
        // The hostile value fills almost the whole document. Growth below a quarter of its size
        // shows it was never built, and the expected results show the other members were still
        // read.
        EXPECT_LT(peak_growth([&] { kept = kv::proto::parse_file_list(file_list).files.size(); }), kText / 4);
        EXPECT_EQ(kept, 2u);
        std::optional<kv::PlayerCounts> counts;
        EXPECT_LT(peak_growth([&] { counts = kv::status_counts(status); }), kText / 4);
        EXPECT_EQ(counts, (kv::PlayerCounts{1, 0}));
        // The value readers skip what they would not keep, too.
        const std::string config = R"({"port":1,"unknown":)" + *value + "}";
        EXPECT_LT(peak_growth([&] { kept = kv::parse_config(config).port; }), kText / 4);
        EXPECT_EQ(kept, 1u);
        const std::string server_list = R"({"totalUsers":2,"news":)" + *value + "}";
        EXPECT_LT(peak_growth([&] { kept = kv::parse_servers_info(server_list).total_users; }), kText / 4);
        EXPECT_EQ(kept, 2u);
    }
}

// Readers that keep whole values stop at a budget proportional to the text.
TEST(OutsideJsonMemory, ValueReadersStayWithinTheBudget) {
    const std::string arrays = tiny_arrays(kText);
    // The reader's own budget for the text plus 64 bytes of wrapping, with 1 MiB of slack. Since
    // the budget is 4n + 16 MiB, this comes to about 16 MiB + 16 MiB + 1 MiB.
    const std::size_t bound = kv::json_memory_budget(kText + 64) + (1u << 20);
    const std::string server_list = R"({"servers":{"a":{"extra":)" + arrays + "}}}";
    const std::string config = R"({"presets":)" + arrays + "}";
    EXPECT_LT(peak_growth([&] { kv::parse_servers_info(server_list); }), bound);
    // Run again outside peak_growth to check that the reader stops by throwing kv::Error and does
    // not finish.
    EXPECT_THROW(kv::parse_servers_info(server_list), kv::Error);
    EXPECT_LT(peak_growth([&] { kv::parse_config(config); }), bound);
    EXPECT_THROW(kv::parse_config(config), kv::Error);
    EXPECT_LT(peak_growth([&] { (void)kv::parse_json(arrays); }), bound);
    // parse_json reports the overrun as an empty optional instead of throwing.
    EXPECT_FALSE(kv::parse_json(arrays).has_value());
}

// Many small profiles cost far more as records than as text: the records count too.
TEST(OutsideJsonMemory, ServerRecordsCountAgainstTheBudget) {
    const std::string list = empty_profiles(kText / 8);
    // The bound follows the list's own size, so the records built from a short text must also fit
    // that text's budget.
    EXPECT_LT(peak_growth([&] { kv::parse_servers_info(list); }), kv::json_memory_budget(list.size()) + (1u << 20));
}

}  // namespace

// Replacing the global operators routes every allocation in the program through counted_alloc,
// including those made by the standard library and the JSON library.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
// The nothrow forms turn bad_alloc into nullptr, as the standard requires of them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
// Every delete form ignores its extra arguments. counted_free reads the size from the block
// itself, and std::free also releases memory from aligned_alloc.
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
