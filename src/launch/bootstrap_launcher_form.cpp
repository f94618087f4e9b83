/*
 * Builds the argument list of the module-based form from the client folder. It finds a NeoForge
 * version folder and reads the asset index from the client's version file. It splits the library
 * jars into a module path and a class path, then appends JVM options, module flags, the main class
 * and game options in a fixed order. Lookups that cannot read the disk fall back to the profile
 * version, "21.1.218" or "17".
 */
#include "config/file_replace.hpp"
#include "core/path_text.hpp"
#include "core/json_document.hpp"
#include "launch/command_forms.hpp"
#include "launch/jar_scan.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

// Each of these four system properties gets the same natives folder text.
constexpr std::array<std::string_view, 4> kNativesProperties{
    "java.library.path", "jna.tmpdir", "org.lwjgl.system.SharedLibraryExtractPath", "io.netty.native.workdir"};
constexpr std::string_view kNeoForgePrefix = "neoforge-";
constexpr std::string_view kDefaultNeoForgeVersion = "21.1.218";
constexpr std::string_view kDefaultAssetIndex = "17";
// A version file is a few hundred kilobytes; one far larger is not read at all.
constexpr std::uintmax_t kVersionFileLimit = 16 * 1024 * 1024;

struct NeoForge {
    std::string version_id;
    std::string version;
};

// The first entry of client/"versions", in listing order, named "neoforge-...".
NeoForge find_neoforge(const fs::path& client, const std::string& profile_version) {
    std::error_code ec;
    fs::directory_iterator it(client / "versions", ec);
    if (!ec) {
        // An iteration error ends the scan instead of throwing. The first match in listing order
        // wins, and that order depends on the filesystem. Example: "neoforge-21.1.218" gives
        // version_id "neoforge-21.1.218" and version "21.1.218".
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::string name = path_to_utf8(it->path().filename());
            if (name.starts_with(kNeoForgePrefix)) {
                std::string version = name.substr(kNeoForgePrefix.size());
                return {std::move(name), std::move(version)};
            }
        }
    }
    // With no versions folder or no match, the version id falls back to the profile's version.
    return {profile_version, std::string(kDefaultNeoForgeVersion)};
}

// "/assetIndex/id" of the client's version file, or "17" when it cannot be had.
std::string asset_index(const fs::path& client, const std::string& version) {
    const fs::path file = client / "versions" / path_from_utf8(version) / path_from_utf8(version + ".json");
    std::error_code ec;
    // The size is checked before reading, so an oversized file is never loaded. The text read is
    // checked again because the file may change in between.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kVersionFileLimit) return std::string(kDefaultAssetIndex);
    const auto text = read_file_bytes(file);
    if (!text || text->size() > kVersionFileLimit) return std::string(kDefaultAssetIndex);
    try {
        const json document = parse_json_document(*text).value;
        const json::json_pointer pointer("/assetIndex/id");
        // A value at the pointer that is not a string also yields the default.
        if (document.contains(pointer) && document.at(pointer).is_string()) return document.at(pointer).get<std::string>();
    } catch (const std::exception&) {
        // Not JSON, or a pointer step that meets something other than an object: the default.
    }
    return std::string(kDefaultAssetIndex);
}

// module_jar_filter gets a one-jar list, so each library is tested on its own.
bool is_module_jar(const fs::path& jar) { return !module_jar_filter({jar}).empty(); }

}  // namespace

std::vector<std::string> bootstrap_launcher_args(const CommandInputs& in) {
    const ServerProfile& profile = in.profile;
    const std::string& version = profile.version;
    const NeoForge neoforge = find_neoforge(in.client, version);

    std::vector<fs::path> libraries;
    collect_jars(in.client / "libraries", libraries);
    const std::vector<fs::path> modules = module_jar_filter(libraries);
    std::vector<fs::path> class_path;
    for (const fs::path& jar : libraries)
        if (!is_module_jar(jar) && jar.filename() != "minecraftforge-9.11.1.1345.jar") class_path.push_back(jar);
    collect_jars(in.client / "versions", class_path);
    // The jars of the versions folder are appended before filtering, so both sets pass through
    // library_filter for this profile.
    std::erase_if(class_path, [&](const fs::path& jar) { return !library_filter(profile, jar); });
    // The bridge is appended after filtering, so it is never dropped and is always last.
    class_path.push_back(in.bridge);

    const std::string ram = std::to_string(in.config.settings.ram);
    // The same RAM setting in megabytes sets the initial and maximum heap. Example: 4096 gives
    // "-Xms4096M" and "-Xmx4096M".
    std::vector<std::string> args{"-Xms" + ram + "M", "-Xmx" + ram + "M", "-Djava.net.preferIPv6Addresses=system"};
    std::string ignore_list = "-DignoreList=";
    for (const std::string_view name : kModuleJarNames) ignore_list.append(name).append(",");
    // Every module jar name is followed by a comma, so the fixed entries join cleanly. Example:
    // version "1.21.1" ends the list with ",1.21.1-client.jar,1.21.1.jar".
    ignore_list += "client-extra,neoforge-," + version + "-client.jar," + version + ".jar";
    args.push_back(std::move(ignore_list));
    args.insert(args.end(), {"-DmergeModules=jna-5.10.0.jar,jna-platform-5.10.0.jar", "-Dfml.pluginLayerLibraries=",
                             "-Dfml.gameLayerLibraries=", "-DlibraryDirectory=" + path_to_utf8(in.client / "libraries")});
    for (const std::string_view property : kNativesProperties)
        args.push_back("-D" + std::string(property) + "=" + in.natives);
    args.insert(args.end(), {"-Dhttp.agent=Minecraft", "-Dminecraft.launcher.brand=Kestrova",
                             "-Dkestrova.launcher=" + in.config.host + ":" + std::to_string(in.config.port),
                             "-Dminecraft.launcher.version=0.1.0"});
    // -p is added only when module jars exist. --add-modules=ALL-MODULE-PATH follows regardless.
    if (!modules.empty()) args.insert(args.end(), {"-p", class_path_text(modules)});
    args.insert(args.end(), {"--add-modules=ALL-MODULE-PATH", "--add-opens=java.base/java.util.jar=cpw.mods.securejarhandler",
                             "--add-opens=java.base/java.lang.invoke=cpw.mods.securejarhandler",
                             "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler",
                             "--add-exports=jdk.naming.dns/com.sun.jndi.dns=java.naming"});
    // All JVM options must come before -cp and the main class. Everything after the main class
    // goes to the program.
    args.insert(args.end(), {"-cp", class_path_text(class_path), profile.main_class, "--launchTarget", "forgeclient"});
    args.insert(args.end(), {"--username", std::string(in.account), "--accessToken", std::string(in.token)});
    args.insert(args.end(), {"--version", neoforge.version_id});
    args.insert(args.end(), {"--gameDir", path_to_utf8(in.client), "--assetsDir", path_to_utf8(in.client / "assets")});
    // The version file is read again on each call.
    args.insert(args.end(), {"--assetIndex", asset_index(in.client, version)});
    args.insert(args.end(), {"--uuid", std::string(in.token)});  // the token again: no UUID is computed
    args.insert(args.end(), {"--clientId", "Kestrova", "--xuid", "0", "--userType", "mojang", "--versionType", "release"});
    args.insert(args.end(), {"--fml.neoForgeVersion", neoforge.version});
    args.insert(args.end(), {"--fml.fmlVersion", "4.0.42", "--fml.mcVersion", version, "--fml.neoFormVersion",
                             "20240808.144430"});
    // --fullscreen is added only when the setting is on, as the final argument.
    if (in.config.settings.fullscreen) args.push_back("--fullscreen");
    return args;
}

}  // namespace kv
