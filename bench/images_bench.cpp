// Server pictures.
//  1. reencode_image_as_jpeg of a 1920 x 1080 PNG and of a WebP of the same picture, against
//     ImageMagick's convert doing the same cover-scale and crop on the same file in the same run
//     (goal: ratio <= 0.6). Best of ROUNDS each.
//  2. server_images for 20 cached pictures in the steady state (goal: < 50 ms for the call).
//
//   bench_images [ROUNDS=7] [CONVERT=/usr/bin/convert]

#include "bench_util.hpp"

#include "app/app_state.hpp"
#include "core/run_sync.hpp"
#include "devserver/devserver.hpp"
#include "images/picture_decoders.hpp"
#include "images/reencode.hpp"
#include "images/server_images.hpp"

#include <boost/asio/thread_pool.hpp>

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX wants the program to declare `environ` itself; it is handed to posix_spawnp so that
// convert runs with this process's PATH and variables.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A picture with the smooth areas, edges and fine grain of a real one.
kv::RgbImage test_picture(int width, int height, unsigned seed) {
    kv::RgbImage image = kv::allocate_rgb_image(width, height);
    // The seed fixes the whole picture, so each run and each tool gets the same pixels.
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A linear congruential step; the unsigned arithmetic wraps modulo 2^32 by itself.
            state = state * 1664525u + 1013904223u;
            // The top three bits give 0..7, so after the shift of 4 the grain is -4..3 on every
            // channel.
            const int grain = static_cast<int>(state >> 29) - 4;
            const double u = x / 97.0, v = y / 61.0;
            // The blue channel alternates over 160 x 120 blocks. Stripe blocks fall with y (200 at
            // y = 0, 92 at y = 1080) and the others rise with x (60 at x = 0, 156 at x = 1920),
            // which gives hard edges at block borders.
            const bool stripe = ((x / 160) + (y / 120)) % 2 == 0;
            const double base[3] = {120 + 80 * std::sin(u) * std::cos(v), 110 + 70 * std::sin(u * 0.7 + v),
                                    stripe ? 200.0 - y / 10.0 : 60.0 + x / 20.0};
            for (int c = 0; c < 3; ++c)
                image.row(y)[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain, 0.0, 255.0));
        }
    return image;
}

// The stream truncates any earlier file, and a failed write is not reported.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string png_of(const kv::RgbImage& image) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    info.width = static_cast<png_uint_32>(image.width);
    info.height = static_cast<png_uint_32>(image.height);
    info.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first pass has no buffer, so libpng only stores the needed size in `size`. Row stride 0
    // means rows packed tightly as width * 3 bytes.
    png_image_write_to_memory(&info, nullptr, &size, 0, image.pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&info, out.data(), &size, 0, image.pixels.data(), 0, nullptr);
    // This trims to the size the second pass actually wrote.
    out.resize(size);
    return out;
}

std::string webp_of(const kv::RgbImage& image) {
    std::uint8_t* out = nullptr;
    // This is lossy encoding at quality 90. libwebp allocates `out`, so the bytes are copied
    // before WebPFree releases it.
    const std::size_t size = WebPEncodeRGB(image.pixels.data(), image.width, image.height, image.width * 3, 90, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

double run_convert(const std::string& convert, const fs::path& in, const fs::path& out) {
    // `480x270^` scales so both sides at least reach 480 x 270 (cover), then `-gravity center
    // -extent` crops the overflow evenly from both sides.
    std::vector<std::string> args{convert,     in.string(), "-filter", "Lanczos", "-resize", "480x270^", "-gravity",
                                  "center",    "-extent",   "480x270", "-quality", "86",     out.string()};
    std::vector<char*> argv;
    // execve-style argv needs non-const char*. `args` owns the strings and outlives the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The time includes process creation and convert's startup, not just its image work.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, convert.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = kv::bench::seconds_since(start);
    // Any spawn failure or nonzero exit yields -1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

double best_of(int rounds, const std::function<double()>& once) {
    double best = 1e9;
    // The minimum is taken, so a single -1 from a failed round makes the whole result negative.
    // main checks for exactly that.
    for (int i = 0; i < rounds; ++i) best = std::min(best, once());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string convert = argc > 2 ? argv[2] : "/usr/bin/convert";
    char pattern[] = "/tmp/kv-bench-images-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array and not a
    // literal.
    const fs::path dir = ::mkdtemp(pattern);

    const kv::RgbImage picture = test_picture(1920, 1080, 7);
    const fs::path png = dir / "picture.png", webp = dir / "picture.webp";
    write(png, png_of(picture));
    write(webp, webp_of(picture));
    std::printf("1920 x 1080 picture: PNG %.1f MB, WebP %.1f MB\n", fs::file_size(png) / 1e6, fs::file_size(webp) / 1e6);

    bool met = true;
    for (const fs::path& in : {png, webp}) {
        const double ours = best_of(rounds, [&] {
            const auto start = std::chrono::steady_clock::now();
            // Only the time counts here; the output file is overwritten each round and never
            // compared.
            kv::reencode_image_as_jpeg(in, dir / "ours.jpg");
            return kv::bench::seconds_since(start);
        });
        const double theirs = best_of(rounds, [&] { return run_convert(convert, in, dir / "theirs.jpg"); });
        if (theirs < 0) {
            std::printf("%s: %s failed (is ImageMagick installed?)\n", in.extension().c_str(), convert.c_str());
            return 2;
        }
        // For example, 60 ms against 120 ms gives 0.5, which meets the goal.
        const double ratio = ours / theirs;
        met = met && ratio <= 0.6;
        std::printf("%-5s reencode_image_as_jpeg %.1f ms, convert %.1f ms, ratio %.2f (goal <= 0.6)\n",
                    in.extension().c_str() + 1, ours * 1e3, theirs * 1e3, ratio);
    }

    // server_images: 20 pictures already cached under their listed versions.
    const fs::path root = dir / "root", data = dir / "data";
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back("server" + std::to_string(i));
        fs::create_directories(root / "images");
        // Seeds 100..119 make each of the 20 pictures distinct.
        write(root / "images" / (names.back() + ".png"), png_of(test_picture(960, 540, 100 + i)));
    }
    kv::devserver::DevServer server({.root = root});
    kv::AppState st(kv::default_config(), false);
    {
        // The locked handle lives only inside this block, so it is released before server_images
        // reads the config.
        auto config = st.config.lock();
        config->host = "127.0.0.1";
        config->port = server.port();
        config->settings.dir = data.string();
    }
    boost::asio::thread_pool pool(2);
    // The first call fills the cache and goes untimed; its answer is the reference that every
    // steady-state answer must equal.
    const kv::json first = kv::run_sync(kv::server_images(st, names, pool));
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        const auto requests = server.requests();
        const auto start = std::chrono::steady_clock::now();
        const kv::json answer = kv::run_sync(kv::server_images(st, names, pool));
        times.push_back(kv::bench::seconds_since(start));
        // A cached round may make exactly one new request to the server; anything more means it
        // downloaded again.
        if (answer != first || server.requests() != requests + 1) {
            std::printf("server_images: the steady state downloaded or changed something\n");
            return 1;
        }
    }
    // After sorting, front() is the best, back() the worst, and element 10 of 20 the median. The
    // goal is judged on the worst.
    std::sort(times.begin(), times.end());
    met = met && times.back() < 0.05;
    std::printf("server_images, 20 cached pictures (%zu KB answer): best %.1f ms, median %.1f ms, worst %.1f ms "
                "(goal < 50 ms)\n",
                first.dump().size() / 1024, times.front() * 1e3, times[times.size() / 2] * 1e3, times.back() * 1e3);

    // Early returns skip this and leave the temporary folder behind.
    fs::remove_all(dir);
    std::printf("%s\n", met ? "all goals met" : "GOAL MISSED");
    // Exit codes are 0 when every goal is met, 1 when one is missed, and 2 when convert could not
    // run.
    return met ? 0 : 1;
}
