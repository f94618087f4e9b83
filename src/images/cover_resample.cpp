#include "images/cover_resample.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

namespace kv {

namespace {

constexpr double kRadius = 3.0;
constexpr int kResampleThreads = 4;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double a = std::numbers::pi * x;
    return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0; }

// The source pixels and weights of a run of output pixels along one side.
struct SideTaps {
    std::vector<int> first;      // first source pixel of each output pixel
    std::vector<int> count;      // how many source pixels from there
    std::vector<float> weights;  // `count` weights per output pixel, one after another
    std::vector<std::size_t> offset;
    int lowest = 0;              // the range of source pixels any output pixel reads
    int highest = 0;
};

SideTaps side_taps(int source_size, std::int64_t scaled_size, std::int64_t start, int count) {
    const double scale = static_cast<double>(source_size) / static_cast<double>(scaled_size);
    const double widen = std::max(scale, 1.0);
    const double support = kRadius * widen;
    SideTaps taps;
    taps.lowest = source_size;
    std::vector<double> w;
    for (std::int64_t i = start; i < start + count; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
        // Every source pixel j with |j - centre| < support, inside the picture.
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
        const int hi = std::min(source_size - 1, static_cast<int>(std::ceil(centre + support)) - 1);
        w.clear();
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            w.push_back(lanczos3((j - centre) / widen));
            sum += w.back();
        }
        taps.first.push_back(lo);
        taps.count.push_back(hi - lo + 1);
        taps.offset.push_back(taps.weights.size());
        for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
        taps.lowest = std::min(taps.lowest, lo);
        taps.highest = std::max(taps.highest, hi);
    }
    return taps;
}

// out += weight * in. The two never overlap; saying so lets the compiler use vector instructions
// (a byte pointer may otherwise alias the floats).
void add_weighted_row(float* __restrict out, const std::uint8_t* __restrict in, float weight, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out[i] += weight * static_cast<float>(in[i]);
}

std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

CoverPlan plan_cover(int width, int height) {
    const double ratio = std::max(static_cast<double>(kCoverWidth) / width, static_cast<double>(kCoverHeight) / height);
    CoverPlan plan;
    plan.scaled_width = std::max<std::int64_t>(1, std::llround(width * ratio));
    plan.scaled_height = std::max<std::int64_t>(1, std::llround(height * ratio));
    if (plan.scaled_height * kCoverWidth > plan.scaled_width * kCoverHeight)
        plan.top = (plan.scaled_height - kCoverHeight) / 2;
    else
        plan.left = (plan.scaled_width - kCoverWidth) / 2;
    return plan;
}

RgbImage resample_window(const RgbImage& image, std::int64_t scaled_width, std::int64_t scaled_height,
                         std::int64_t left, std::int64_t top, int out_width, int out_height) {
    if (left < 0 || top < 0 || left + out_width > scaled_width || top + out_height > scaled_height)
        throw Error("окно вне масштабированной картинки");
    const SideTaps across = side_taps(image.width, scaled_width, left, out_width);
    const SideTaps down = side_taps(image.height, scaled_height, top, out_height);

    RgbImage result{out_width, out_height, {}};
    result.pixels.resize(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height) * 3);

    // Row by row, down first: an output row's middle row is a weighted sum of whole source rows,
    // a loop the compiler turns into vector instructions (only the columns the second pass reads
    // are summed); then across, within that row while it is still in the cache.
    const int columns = across.highest - across.lowest + 1;
    const std::size_t span = static_cast<std::size_t>(columns) * 3;
    const std::size_t from = static_cast<std::size_t>(across.lowest) * 3;
    auto band = [&](int first_row, int end_row, std::vector<float>& middle) {
        for (int y = first_row; y < end_row; ++y) {
            const std::size_t yi = static_cast<std::size_t>(y);
            std::fill(middle.begin(), middle.end(), 0.0f);
            const float* down_weights = down.weights.data() + down.offset[yi];
            for (int k = 0; k < down.count[yi]; ++k)
                add_weighted_row(middle.data(), image.row(down.first[yi] + k) + from, down_weights[k], span);

            std::uint8_t* out = result.row(y);
            for (int x = 0; x < out_width; ++x) {
                const std::size_t xi = static_cast<std::size_t>(x);
                const float* weights = across.weights.data() + across.offset[xi];
                const float* p = middle.data() + static_cast<std::size_t>(across.first[xi] - across.lowest) * 3;
                float r = 0, g = 0, b = 0;
                for (int k = 0; k < across.count[xi]; ++k, p += 3) {
                    r += weights[k] * p[0];
                    g += weights[k] * p[1];
                    b += weights[k] * p[2];
                }
                out[xi * 3] = to_byte(r);
                out[xi * 3 + 1] = to_byte(g);
                out[xi * 3 + 2] = to_byte(b);
            }
        }
    };

    // Bands of rows on a few threads: shrinking a large picture is most of the work of a new
    // card, and the rows do not depend on each other. A thread that cannot be started leaves its
    // band to this one.
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kResampleThreads);
    const int bands = std::min(threads, out_height);
    std::vector<std::vector<float>> middles(static_cast<std::size_t>(bands), std::vector<float>(span));
    {
        std::vector<std::jthread> helpers;
        for (int b = 1; b < bands; ++b) {
            const int first_row = out_height * b / bands, end_row = out_height * (b + 1) / bands;
            std::vector<float>& middle = middles[static_cast<std::size_t>(b)];
            try {
                helpers.emplace_back([&band, first_row, end_row, &middle] { band(first_row, end_row, middle); });
            } catch (const std::system_error&) {
                band(first_row, end_row, middle);
            }
        }
        band(0, out_height / bands, middles[0]);
    }
    return result;
}

RgbImage cover_card(const RgbImage& image) {
    const CoverPlan plan = plan_cover(image.width, image.height);
    return resample_window(image, plan.scaled_width, plan.scaled_height, plan.left, plan.top, kCoverWidth,
                           kCoverHeight);
}

}  // namespace kv
