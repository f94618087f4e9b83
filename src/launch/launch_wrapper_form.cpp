/*
 * Builds the launch-wrapper form of the command line. It starts with a class path gathered from
 * the client folder with the bridge last, then the profile's JVM options with memory and natives
 * set by the launcher, then the main class and the game's options. client_class_path fixes the
 * class-path order, class_path_text joins it with the platform's separator, and tweak_classes
 * turns the profile's tweaker entries into one --tweakClass pair each. A client without any jar
 * throws before any argument is built.
 */
#include "core/error.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "launch/command_forms.hpp"
#include "launch/jar_scan.hpp"
#include "platform/platform.hpp"

#include <array>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

// Every one of these properties gets the same natives folder.
constexpr std::array<std::string_view, 3> kNativesProperties{
    "org.lwjgl.librarypath", "net.java.games.input.librarypath", "java.library.path"};
// Each one is checked by exact name directly in the client folder and, when present, goes first on
// the class path in this order.
constexpr std::array<std::string_view, 3> kOptionalClientJars{"minecraft.jar", "forge.jar", "liteloader.jar"};

std::vector<fs::path> client_class_path(const fs::path& client) {
    std::vector<fs::path> jars;
    for (const std::string_view name : kOptionalClientJars) {
        std::error_code ec;
        if (fs::is_regular_file(client / name, ec)) jars.push_back(client / name);
    }
    // Jars under versions come before those under libraries, each in the order collect_jars gives.
    collect_jars(client / "versions", jars);
    collect_jars(client / "libraries", jars);
    return jars;
}

// Every piece of every entry split at ",", trimmed, empty pieces dropped.
std::vector<std::string_view> tweak_classes(const std::vector<std::string>& tweakers) {
    // The views point into the profile's strings, so they are valid only while tweakers lives.
    std::vector<std::string_view> classes;
    for (const std::string& entry : tweakers) {
        std::string_view rest = entry;
        for (;;) {
            const std::size_t comma = rest.find(',');
            // With no comma, find gives npos and substr takes the rest, so the last piece is
            // handled here too; " a, ,b" gives "a" and "b".
            const std::string_view piece = trim_unicode(rest.substr(0, comma));
            if (!piece.empty()) classes.push_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return classes;
}

}  // namespace

std::string class_path_text(const std::vector<fs::path>& paths) {
    std::string text;
    for (const fs::path& path : paths) {
        // The separator goes only between paths, so an empty list gives empty text.
        if (!text.empty()) text += platform::kClassPathSeparator;
        text += path_to_utf8(path);
    }
    return text;
}

std::vector<std::string> launch_wrapper_args(const CommandInputs& in) {
    const ServerProfile& profile = in.profile;
    std::vector<fs::path> class_path = client_class_path(in.client);
    // This is checked before the bridge is appended, because the bridge alone would make the list
    // non-empty.
    if (class_path.empty()) throw Error("в клиенте нет jar-файлов (" + path_to_utf8(in.client) + ")");
    class_path.push_back(in.bridge);

    std::vector<std::string> args;
    for (const std::string& arg : profile.jvm_args)
        if (!arg.starts_with("-Xmx") && !arg.starts_with("-Xms")) args.push_back(arg);
    const std::string ram = std::to_string(in.config.settings.ram);
    // A setting of 4096 gives -Xms4096M and -Xmx4096M, so the starting and maximum heap are the
    // same.
    args.push_back("-Xms" + ram + "M");
    args.push_back("-Xmx" + ram + "M");
    for (const std::string_view property : kNativesProperties)
        args.push_back("-D" + std::string(property) + "=" + in.natives);
    args.insert(args.end(), {"-Dfml.ignoreInvalidMinecraftCertificates=true", "-Dfml.ignorePatchDiscrepancies=true",
                             "-Dhttp.agent=Minecraft"});
    args.push_back("-Dkestrova.launcher=" + in.config.host + ":" + std::to_string(in.config.port));
    args.push_back("-cp");
    // The whole class path is one argument, joined by the platform's separator.
    args.push_back(class_path_text(class_path));
    // An empty mainClass falls back to the launch wrapper's own class.
    args.push_back(profile.main_class.empty() ? "net.minecraft.launchwrapper.Launch" : profile.main_class);
    args.insert(args.end(), {"--session", std::string(in.token), "--username", std::string(in.account), "--version",
                             profile.version});
    if (in.config.settings.fullscreen) args.insert(args.end(), {"--fullscreen", "true"});
    args.insert(args.end(), {"--gameDir", path_to_utf8(in.client), "--assetsDir",
                             path_to_utf8(in.updates / path_from_utf8("asset" + profile.version))});
    for (const std::string_view tweak : tweak_classes(profile.tweakers)) {
        // Each tweak class gets its own --tweakClass flag in front of it.
        args.push_back("--tweakClass");
        args.emplace_back(tweak);
    }
    return args;
}

}  // namespace kv
