// Build tool for the bridge archive.
//
//   kv_bridgepack pack OUTPUT.jar CLASSES_DIR ENTRY...
//       Packs the compiled classes into a jar with exactly the given entries, in the given order.
//       An entry ending in "/" is a folder (stored, empty); "META-INF/MANIFEST.MF" is written here;
//       every other entry is the file of that path under CLASSES_DIR, deflated. The class files
//       under CLASSES_DIR must be exactly the class entries: a class the compiler made on its own
//       (an anonymous class, a switch map) would otherwise go missing from the archive unnoticed.
//   kv_bridgepack embed INPUT.jar OUTPUT.cpp
//       Writes a C++ source defining kv::bridge_archive() over the bytes of the jar.
//
// The same classes give the same jar bytes on every build and machine: fixed entry times (in UTC,
// whatever the build machine's zone), fixed attributes, no extra fields, no comment.

#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestEntry = "META-INF/MANIFEST.MF";
// 2010-01-01 00:00:00 UTC: any fixed instant would do; this one is well inside the DOS date range.
constexpr std::time_t kEntryTime = 1262304000;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

std::string manifest() {
    return "Manifest-Version: 1.0\r\nCreated-By: kv_bridgepack " KV_BRIDGEPACK_VERSION "\r\n\r\n";
}

void check(zip_t* archive, bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + zip_strerror(archive));
}

void check_classes_match(const fs::path& classes, const std::vector<std::string>& entries) {
    std::set<std::string> compiled, listed;
    for (const auto& item : fs::recursive_directory_iterator(classes))
        if (item.is_regular_file()) compiled.insert(fs::relative(item.path(), classes).generic_string());
    for (const auto& e : entries)
        if (!e.ends_with('/') && e != kManifestEntry) listed.insert(e);
    for (const auto& c : compiled)
        if (!listed.contains(c)) throw std::runtime_error("compiled but not an entry of the archive: " + c);
    for (const auto& l : listed)
        if (!compiled.contains(l)) throw std::runtime_error("an entry of the archive was not compiled: " + l);
}

void pack(const fs::path& output, const fs::path& classes, const std::vector<std::string>& entries) {
    check_classes_match(classes, entries);
    // libzip turns entry times into DOS fields in local time: pin the zone so the bytes do not
    // depend on where the build runs.
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    int error = 0;
    zip_t* archive = zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + output.string());
    std::deque<std::string> contents;  // libzip reads the buffers only when the archive is closed
    try {
        for (const auto& name : entries) {
            zip_int64_t index = 0;
            std::uint32_t mode = 0;
            if (name.ends_with('/')) {
                index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS);
                check(archive, index >= 0, "cannot add " + name);
                mode = 040755;
            } else {
                contents.push_back(name == kManifestEntry ? manifest() : read_file(classes / name));
                zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
                check(archive, source != nullptr, "cannot read " + name);
                index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
                if (index < 0) zip_source_free(source);
                check(archive, index >= 0, "cannot add " + name);
                // Explicitly deflate, also where storing would be smaller (the tiny manifest).
                check(archive, zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 9) == 0, "compression");
                mode = 0100644;
            }
            check(archive, zip_file_set_mtime(archive, index, kEntryTime, 0) == 0, "entry time");
            // The low byte holds the DOS attributes: 0x10 marks a folder.
            const std::uint32_t dos = name.ends_with('/') ? 0x10 : 0;
            check(archive, zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << 16 | dos) == 0,
                  "entry attributes");
        }
    } catch (...) {
        zip_discard(archive);
        throw;
    }
    check(archive, zip_close(archive) == 0, "cannot write " + output.string());
}

void embed(const fs::path& input, const fs::path& output) {
    const std::string bytes = read_file(input);
    std::ostringstream out;
    out << "// Generated by kv_bridgepack from " << input.filename().string() << ": do not edit.\n"
        << "#include \"launch/bridge_archive.hpp\"\n\nnamespace {\nalignas(8) const unsigned char bytes[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << '\n';
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n}  // namespace\n\nnamespace kv {\n"
        << "std::span<const std::byte> bridge_archive() { return std::as_bytes(std::span(bytes)); }\n"
        << "}  // namespace kv\n";
    write_file(output, out.str());
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "pack") {
        pack(args[1], args[2], {args.begin() + 3, args.end()});
    } else if (args.size() == 3 && args[0] == "embed") {
        embed(args[1], args[2]);
    } else {
        std::cerr << "usage: kv_bridgepack pack OUTPUT.jar CLASSES_DIR ENTRY...\n"
                     "       kv_bridgepack embed INPUT.jar OUTPUT.cpp\n";
        return 2;
    }
    return 0;
} catch (const std::exception& e) {
    std::cerr << "kv_bridgepack: " << e.what() << "\n";
    return 1;
}
