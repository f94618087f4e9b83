/*
 * Checks the compiled-in asset table against the fixture files on disk: exact-key lookup, the
 * launcher's own pages being present, content types chosen by extension, and rejection of damaged
 * compressed streams. Loading an entry and comparing it with the file read from KV_FIXTURE_DIR
 * checks lookup and decompression together.
 */
#include "shell/asset_table.hpp"

#include "core/error.hpp"
#include "shell/fixture_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kv {
namespace {

// Reads in binary so the comparison sees exact bytes; a missing file gives an empty string, which
// then fails the comparison.
std::string read_fixture(const std::string& rel) {
    std::ifstream in(std::string(KV_FIXTURE_DIR) + "/" + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, LooksUpByExactKeyAndServesTheFileBytes) {
    const AssetTable& t = test::fixture_assets();
    for (const char* rel : {"invoke.html", "events.html", "data/table.json"}) {
        const auto bytes = t.load(std::string("/") + rel);
        ASSERT_TRUE(bytes) << rel;
        EXPECT_EQ(*bytes, read_fixture(rel)) << rel;
    }
    // Each miss differs from a real key only by the leading slash, case, a trailing character or
    // an extra path step, so the lookup must do no normalising of any kind.
    for (const char* miss : {"invoke.html", "/Invoke.html", "/invoke.html/", "/invoke.htm", "/", "",
                             "/data", "/data/", "//invoke.html", "/./invoke.html"})
        EXPECT_EQ(t.find(miss), nullptr) << miss;
    // Keys are sorted, which the lookup relies on.
    for (std::size_t i = 1; i < t.entries().size(); ++i) EXPECT_LT(t.entries()[i - 1].key, t.entries()[i].key);
}

TEST(AssetTable, TheLauncherPagesAreCompiledIn) {
    for (const char* key : {"/index.html", "/starter.html", "/console.html", "/assets/icon.png"})
        EXPECT_NE(ui_assets().find(key), nullptr) << key;
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},         {"/app.js", "text/javascript"},
        {"/theme.css", "text/css"},           {"/assets/icon.png", "image/png"},
        {"/assets/pagebg.jpg", "image/jpeg"}, {"/assets/shot0.webp", "image/webp"},
        {"/favicon.ico", "image/x-icon"},     {"/a.svg", "image/svg+xml"},
        {"/data.json", "application/json"},   {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"}, {"/INDEX.HTML", "application/octet-stream"},
    };
    // A dot that sits only in a folder name gives no extension, and upper-case ".HTML" is not
    // matched, so both fall back to application/octet-stream.
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetTable, DamagedStreamIsAnErrorNotGarbage) {
    const AssetEntry* e = test::fixture_assets().find("/invoke.html");
    ASSERT_NE(e, nullptr);
    // A stream cut short by one byte, one with a byte appended, and four bytes of junk must each
    // throw rather than return partial or padded output.
    EXPECT_THROW(brotli_decompress(e->data, e->size - 1), Error);
    std::string extra(reinterpret_cast<const char*>(e->data), e->size);
    extra += "x";
    EXPECT_THROW(brotli_decompress(reinterpret_cast<const unsigned char*>(extra.data()), extra.size()), Error);
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_THROW(brotli_decompress(junk, sizeof junk), Error);
}

}  // namespace
}  // namespace kv
