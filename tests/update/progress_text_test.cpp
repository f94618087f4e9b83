/*
 * Checks the text helpers of the progress display: sizes in МБ and ГБ with a decimal comma, a
 * one-decimal number with a point whatever the process locale, and the status line with its file
 * counter, each against a table of inputs and expected strings.
 */
#include "update/progress_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Below 2^30 bytes, sizes show whole МБ rounded half away from zero, so 524'288 bytes, exactly
// 0.5, gives 1. From 2^30 up they show ГБ with one decimal and a comma, ties to even.
// 1'073'741'823 is 1023.999… МБ, still below the switch.
TEST(FormatSize, WholeMegabytesBelowOneGigabyteThenOneDecimal) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0 МБ"},
        {524'287, "0 МБ"},
        {524'288, "1 МБ"},          // half rounds away from zero
        {1'572'864, "2 МБ"},        // 1.5
        {2'621'440, "3 МБ"},        // 2.5: away from zero, not to even
        {1'073'741'823, "1024 МБ"},
        {1'073'741'824, "1,0 ГБ"},
        {5'000'000'000, "4,7 ГБ"},
        {1'127'428'915, "1,0 ГБ"},  // 1.04999995... stays below the tie
        {1'181'116'006, "1,1 ГБ"},  // 1.0999999996...
        {2'415'919'104, "2,2 ГБ"},  // exactly 2.25: tie to even
        {2'952'790'016, "2,8 ГБ"},  // exactly 2.75: tie to even
        {UINT64_MAX, "17179869184,0 ГБ"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(kv::format_size(bytes), want) << bytes;
}

// Divides by 2^20 and always keeps one decimal: 262'144 is exactly 0.25 and goes to 0,2, and
// 786'432 is 0.75 and goes to 0,8.
TEST(FormatMib, OneDecimalWithCommaTiesToEven) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0,0"},
        {52'428, "0,0"},         // 0.04999...
        {52'429, "0,1"},         // 0.0500001...
        {262'144, "0,2"},        // exactly 0.25
        {786'432, "0,8"},        // exactly 0.75
        {12'897'485, "12,3"},
        {478'884'659, "456,7"},
        {1'073'741'824, "1024,0"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(kv::format_mib(bytes), want) << bytes;
}

TEST(OneDecimal, IgnoresTheProcessLocale) {
    // The windowing toolkit sets the locale from the environment; a Russian one writes commas.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(kv::one_decimal(1.45), "1.4");  // 1.4499999999999999556
    EXPECT_EQ(kv::one_decimal(0.05), "0.1");  // 0.05000000000000000277
    EXPECT_EQ(kv::format_mib(1'572'864), "1,5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A trailing ellipsis, even a doubled one, is dropped before « · файл N из M». N is done + 1
// capped at total, so even UINT64_MAX done gives 5 из 5. The counter appears only with a file name
// and a nonzero total.
TEST(ProgressStatusLine, AddsTheFileCounterOnlyWhileAFileIsFetched) {
    struct Case {
        std::string status, file;
        std::uint64_t done, total;
        std::string want;
    };
    const std::vector<Case> cases{
        {"Загрузка файлов игры…", "client/a.jar", 10, 25, "Загрузка файлов игры · файл 11 из 25"},
        {"Загрузка файлов игры…", "client/a.jar", 25, 25, "Загрузка файлов игры · файл 25 из 25"},
        {"Загрузка ассетов……", "archive-cache/a.zip", 12, 12, "Загрузка ассетов · файл 12 из 12"},
        {"Загрузка файлов игры…", "", 10, 25, "Загрузка файлов игры…"},
        {"Проверка файлов игры…", "client/a.jar", 0, 0, "Проверка файлов игры…"},
        {"Готово", "x", 0, 3, "Готово · файл 1 из 3"},
        {"x…", "f", UINT64_MAX, 5, "x · файл 5 из 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::progress_status_line(c.status, c.file, c.done, c.total), c.want) << c.status;
}

}  // namespace
