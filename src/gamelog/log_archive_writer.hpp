#pragma once
// A zip writer that writes each entry as it is given, for the log archive. The archive library
// of the project only writes when an archive is closed and then reads every source again, so
// a log renamed, cut or grown after its turn would change or fail the archive; here each entry
// is complete on disk before the next one starts.

#include "core/error.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Entries are deflated, dated 1980-01-01 00:00 and named in UTF-8. Zip64 records are added
// only where the archive needs them (more than 65,535 entries, or parts beyond 4 GiB).
// One writer, one thread.
class ZipStreamWriter {
public:
    // Writes into `fd` from its current offset; offsets in the archive count from the start of
    // the file. The descriptor stays the caller's; `label` names the archive in errors.
    ZipStreamWriter(int fd, std::string label);
    ~ZipStreamWriter();
    ZipStreamWriter(const ZipStreamWriter&) = delete;
    ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

    // One entry: begin, any number of writes, then end (or abandon, which cuts the file back
    // to where the entry began so that nothing of it stays). Every step throws kv::Error with
    // the system's text under the label when the archive cannot be written.
    void begin(std::string_view name);
    void write(std::span<const char> data);
    void end();
    void abandon();

    // Writes the central directory: the archive is complete once this returns.
    void finish();

    std::size_t entries() const noexcept { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    struct Deflater;

    void put(std::string_view bytes);
    void deflate_into_archive(std::span<const char> data, bool last);
    Error failure(int error) const;

    int fd_;
    std::string label_;
    std::uint64_t offset_ = 0;
    std::unique_ptr<Deflater> deflater_;
    std::vector<Entry> entries_;
    bool in_entry_ = false;
    Entry current_;
};

}  // namespace kv
