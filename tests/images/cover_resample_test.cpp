// The cover scale and crop, and the Lanczos-3 resample checked against the definition evaluated
// directly in double precision.

#include "images/cover_resample.hpp"
#include "images/picture_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kv {
namespace {

// The scale is the larger of 480 / width and 270 / height, so the result covers the card, and the
// crop offset is half the excess rounded down. For 11 x 4 the factor is 270 / 4 = 67.5, so the
// width is 742.5, rounded to 743, and the offset is (743 - 480) / 2 = 131. At 16384 x 1 the width
// becomes 16384 × 270 = 4,423,680, which is why the plan holds 64-bit sizes.
TEST(CoverPlan, ScaledSizeRoundsHalvesAwayFromZeroAndCropsTheMiddle) {
    struct Case {
        int width, height;
        CoverPlan plan;
    } cases[] = {
        {1920, 1080, {480, 270, 0, 0}},
        {480, 270, {480, 270, 0, 0}},
        {1000, 1000, {480, 480, 0, 105}},   // rows 105 to 374 stay
        {100, 10, {2700, 270, 1110, 0}},    // columns 1110 to 1589 stay
        {11, 4, {743, 270, 131, 0}},        // 742.5 rounds up, not to the even 742
        {1, 1, {480, 480, 0, 105}},
        {481, 270, {481, 270, 0, 0}},       // one column too many: (481 - 480) / 2 is 0
        {16384, 1, {4423680, 270, 2211600, 0}},
        {1, 16384, {480, 7864320, 0, 3932025}},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_cover(c.width, c.height), c.plan) << c.width << " x " << c.height;
}

// The definition, with no shortcut: each output sample is the double sum over every source pixel
// within the support of both sides, each side's weights normalised on their own.
std::vector<double> side_weights(int source, std::int64_t scaled, std::int64_t i, int& first) {
    // Greater than 1 when shrinking: 13 source columns to 5 gives 2.6.
    const double scale = static_cast<double>(source) / static_cast<double>(scaled);
    // When shrinking, the kernel is stretched by the scale so every source pixel under it
    // contributes; when growing it keeps its plain reach of 3 pixels each side.
    const double widen = std::max(1.0, scale);
    // Output pixel i's centre in source coordinates, with pixel centres at half-integers: i = 0 at
    // scale 2.6 lands at 0.8.
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    auto kernel = [](double x) {
        auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
        // Lanczos-3: sinc(x) windowed by sinc(x / 3), and zero from |x| = 3 on.
        return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    std::vector<double> w;
    first = -1;
    double sum = 0;
    for (int j = 0; j < source; ++j) {
        // Near the edges part of the support falls outside the picture; those taps are left out
        // and the rest renormalised below, so the weights still sum to 1.
        if (std::abs(j - centre) >= 3 * widen) continue;
        if (first < 0) first = j;
        w.push_back(kernel((j - centre) / widen));
        sum += w.back();
    }
    for (double& v : w) v /= sum;
    return w;
}

RgbImage reference_window(const RgbImage& image, std::int64_t sw, std::int64_t sh, std::int64_t left, std::int64_t top,
                          int ow, int oh) {
    RgbImage out = allocate_rgb_image(ow, oh);
    for (int y = 0; y < oh; ++y) {
        int fy = 0;
        const auto wy = side_weights(image.height, sh, top + y, fy);
        for (int x = 0; x < ow; ++x) {
            int fx = 0;
            const auto wx = side_weights(image.width, sw, left + x, fx);
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (std::size_t j = 0; j < wy.size(); ++j)
                    for (std::size_t i = 0; i < wx.size(); ++i)
                        v += wy[j] * wx[i] * image.row(fy + static_cast<int>(j))[(fx + static_cast<int>(i)) * 3 + c];
                // The kernel's negative lobes can push a sum below 0 or above 255, so the rounded
                // value is clamped before it is narrowed to a byte.
                out.row(y)[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
            }
        }
    }
    return out;
}

TEST(LanczosResample, MatchesTheDefinitionWhenShrinkingAndGrowing) {
    struct Case {
        int width, height;
        std::int64_t sw, sh, left, top;
        int ow, oh;
    } cases[] = {
        {13, 7, 5, 3, 0, 0, 5, 3},        // shrinking: the filter widened
        {5, 3, 17, 11, 0, 0, 17, 11},     // growing: edges renormalised
        {40, 40, 24, 24, 3, 5, 10, 8},    // a window inside
        {64, 9, 20, 50, 2, 20, 15, 10},   // shrinking one side, growing the other
        {1, 1, 4, 4, 0, 0, 4, 4},
    };
    for (const Case& c : cases) {
        const RgbImage image = test::pattern_image(c.width, c.height, 7);
        const RgbImage ours = resample_window(image, c.sw, c.sh, c.left, c.top, c.ow, c.oh);
        const RgbImage expected = reference_window(image, c.sw, c.sh, c.left, c.top, c.ow, c.oh);
        ASSERT_EQ(ours.pixels.size(), expected.pixels.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i)
            worst = std::max(worst, std::abs(ours.pixels[i] - expected.pixels[i]));
        // A difference of one step is allowed between the resampler and the double-precision
        // reference.
        EXPECT_LE(worst, 1) << c.width << " x " << c.height << " to " << c.sw << " x " << c.sh;
    }
}

TEST(LanczosResample, CardSizeIsKeptExactlyAndFlatColourStaysFlat) {
    const RgbImage card = test::pattern_image(480, 270, 3);
    EXPECT_EQ(cover_card(card).pixels, card.pixels);  // weight 1 at the pixel, 0 at whole distances

    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {100, 10}, {7, 1000}, {1921, 1081}}) {
        const RgbImage out = cover_card(test::flat_image(w, h, 17, 128, 250));
        ASSERT_EQ(out.width, 480);
        ASSERT_EQ(out.height, 270);
        // Normalised weights sum to 1, so a flat colour resamples to itself at every input size,
        // odd ones included.
        EXPECT_EQ(out.pixels, test::flat_image(480, 270, 17, 128, 250).pixels) << w << " x " << h;
    }
}

TEST(LanczosResample, CardIsTheMiddleOfTheWholeScaledPicture) {
    for (auto [w, h] : {std::pair{1000, 1000}, {100, 10}}) {
        const RgbImage image = test::pattern_image(w, h, 11);
        const CoverPlan plan = plan_cover(w, h);
        // The whole scaled picture at once; the card must equal its window at (left, top), so
        // resampling only the crop changes no pixel.
        const RgbImage whole = resample_window(image, plan.scaled_width, plan.scaled_height, 0, 0,
                                               static_cast<int>(plan.scaled_width), static_cast<int>(plan.scaled_height));
        const RgbImage card = cover_card(image);
        for (int y = 0; y < 270; ++y)
            ASSERT_TRUE(std::equal(card.row(y), card.row(y) + 480 * 3,
                                   whole.row(y + static_cast<int>(plan.top)) + plan.left * 3))
                << w << " x " << h << " row " << y;
    }
}

}  // namespace
}  // namespace kv
