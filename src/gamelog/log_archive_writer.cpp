/*
 * Streams a zip archive to an open file descriptor, compressing each entry with raw deflate as its
 * data arrives. begin writes a local header with zeroed CRC and sizes, write runs the data through
 * crc32 and the deflater, and end patches the header in place; abandon instead truncates the file
 * back to the entry's start. finish appends the central directory of the completed entries, adding
 * zip64 records when offsets, the directory size or the entry count reach their limits. Each entry
 * needs begin, any writes, then end or abandon; finish comes last.
 */
#include "gamelog/log_archive_writer.hpp"

#include "platform/posix_fd.hpp"

#include <zlib.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace kv {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentralDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;

constexpr std::uint16_t kVersionDeflate = 20;  // 2.0: deflate
constexpr std::uint16_t kVersionZip64 = 45;    // 4.5: zip64 records
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint16_t kUtf8Names = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
// 1980-01-01 00:00, the earliest time a zip entry can carry.
constexpr std::uint16_t kDosTime = 0;
// Bits 9 and up hold the years since 1980 (0), bits 5-8 the month (1) and bits 0-4 the day (1).
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A plain file readable by all, writable by its owner (rw-r--r--).
constexpr std::uint32_t kUnixRegularFile = 0100644u << 16;

constexpr std::uint64_t kMax16 = 0xFFFF;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// Where the CRC and both sizes sit in a local header.
constexpr off_t kLocalCrcOffset = 14;

// Little-endian writers: each emits the lowest 2, 4 or 8 bytes of the value and drops any higher
// bits.
void le16(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A field holding its largest value already means "see the zip64 record" to a reader.
bool needs_zip64(std::uint64_t offset) { return offset >= kMax32; }

}  // namespace

struct ZipStreamWriter::Deflater {
    z_stream stream{};
    std::array<unsigned char, 1 << 16> out{};
    bool ready = false;

    // ready records whether zlib initialised, so the constructor can refuse to go on and the
    // destructor only ends a stream that was started.
    Deflater() {
        // Raw deflate (no zlib header), as zip entries carry it.
        ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

ZipStreamWriter::ZipStreamWriter(int fd, std::string label)
    : fd_(fd), label_(std::move(label)), deflater_(std::make_unique<Deflater>()) {
    if (!deflater_->ready) throw Error("cannot start the deflate compressor").context(label_);
    // Offsets are counted from the file's start, so an archive can begin after content already
    // before the current position.
    const off_t start = ::lseek(fd_, 0, SEEK_CUR);
    if (start < 0) throw failure(errno);
    offset_ = static_cast<std::uint64_t>(start);
}

ZipStreamWriter::~ZipStreamWriter() = default;

Error ZipStreamWriter::failure(int error) const { return platform::errno_error(error).context(label_); }

void ZipStreamWriter::put(std::string_view bytes) {
    if (const int error = platform::write_all(fd_, bytes.data(), bytes.size())) throw failure(error);
    offset_ += bytes.size();
}

void ZipStreamWriter::begin(std::string_view name) {
    if (in_entry_) abandon();
    // The entry remembers where its header starts; end patches fields relative to it and abandon
    // truncates back to it.
    current_ = Entry{std::string(name), 0, 0, 0, offset_};
    if (deflateReset(&deflater_->stream) != Z_OK) throw Error("deflate compressor failed").context(label_);
    // The CRC and sizes are written as zeros here and filled in by end(), once they are known.
    std::string header;
    le32(header, kLocalHeader);
    le16(header, needs_zip64(current_.offset) ? kVersionZip64 : kVersionDeflate);
    le16(header, kUtf8Names);
    le16(header, kMethodDeflate);
    le16(header, kDosTime);
    le16(header, kDosDate);
    le32(header, 0);
    le32(header, 0);
    le32(header, 0);
    le16(header, current_.name.size());
    le16(header, 0);
    header += current_.name;
    // in_entry_ is set before the header is written, so if put throws part-way, a later abandon
    // still cuts the partial header away.
    in_entry_ = true;
    put(header);
}

void ZipStreamWriter::deflate_into_archive(std::span<const char> data, bool last) {
    z_stream& z = deflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    // Each round drains at most one output buffer; a completely filled buffer means zlib may hold
    // more, and when finishing the loop also goes on until Z_STREAM_END so the final block is
    // flushed.
    do {
        z.next_out = deflater_->out.data();
        z.avail_out = static_cast<uInt>(deflater_->out.size());
        status = ::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) throw Error("deflate compressor failed").context(label_);
        const std::size_t produced = deflater_->out.size() - z.avail_out;
        put(std::string_view(reinterpret_cast<const char*>(deflater_->out.data()), produced));
        current_.compressed += produced;
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
}

void ZipStreamWriter::write(std::span<const char> data) {
    // Fed in pieces that zlib's 32-bit counters can take.
    constexpr std::size_t kPiece = 1 << 30;
    while (!data.empty()) {
        // A 3 GiB span goes through as three 1 GiB pieces, each fitting the uInt counters.
        const auto piece = data.first(std::min(data.size(), kPiece));
        // current_.crc starts at 0 from begin, which crc32 takes as the start of a fresh checksum.
        current_.crc = static_cast<std::uint32_t>(
            crc32(current_.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
        current_.size += piece.size();
        deflate_into_archive(piece, false);
        data = data.subspan(piece.size());
    }
}

void ZipStreamWriter::end() {
    // An empty final call flushes what the compressor still holds, so the compressed size is
    // complete before the size check.
    deflate_into_archive({}, true);
    // Entries stay below 4 GiB (the log archive takes files under 50 MiB), so local headers
    // never need zip64 sizes.
    if (current_.size > kMax32 || current_.compressed > kMax32)
        throw Error("entry too large for the archive: " + current_.name).context(label_);
    std::string fields;
    le32(fields, current_.crc);
    le32(fields, current_.compressed);
    le32(fields, current_.size);
    // 14 is the 4-byte signature plus five 2-byte fields (version, flags, method, time, date)
    // before the CRC.
    const off_t at = static_cast<off_t>(current_.offset) + kLocalCrcOffset;
    std::size_t done = 0;
    while (done < fields.size()) {
        // pwrite patches the header without moving the file position, so later entries keep
        // appending at offset_.
        const ssize_t n = ::pwrite(fd_, fields.data() + done, fields.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (n <= 0) throw failure(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    entries_.push_back(std::move(current_));
    in_entry_ = false;
}

void ZipStreamWriter::abandon() {
    if (!in_entry_) return;
    // in_entry_ is cleared first, so a failing truncate is not retried by finish or a later begin.
    in_entry_ = false;
    const auto start = static_cast<off_t>(current_.offset);
    // Cutting both the file and its position back makes the next header overwrite the abandoned
    // bytes; the entry never reaches entries_.
    if (::ftruncate(fd_, start) != 0 || ::lseek(fd_, start, SEEK_SET) != start) throw failure(errno);
    offset_ = current_.offset;
}

void ZipStreamWriter::finish() {
    if (in_entry_) abandon();
    const std::uint64_t directory_offset = offset_;
    std::string directory;
    for (const Entry& e : entries_) {
        const bool zip64 = needs_zip64(e.offset);
        le32(directory, kCentralHeader);
        le16(directory, kMadeOnUnix | kVersionZip64);
        le16(directory, zip64 ? kVersionZip64 : kVersionDeflate);
        le16(directory, kUtf8Names);
        le16(directory, kMethodDeflate);
        le16(directory, kDosTime);
        le16(directory, kDosDate);
        le32(directory, e.crc);
        le32(directory, e.compressed);
        le32(directory, e.size);
        le16(directory, e.name.size());
        // 12 bytes of extra data: 2 for the tag, 2 for its length and 8 for the real offset.
        le16(directory, zip64 ? 12 : 0);  // extra field
        le16(directory, 0);                // comment
        le16(directory, 0);                // disk
        le16(directory, 0);                // internal attributes
        le32(directory, kUnixRegularFile);
        // With zip64 the 32-bit offset holds its largest value and the real offset sits in the
        // extra field.
        le32(directory, zip64 ? kMax32 : e.offset);
        directory += e.name;
        if (zip64) {
            le16(directory, kZip64Extra);
            le16(directory, 8);
            le64(directory, e.offset);
        }
    }
    const std::uint64_t count = entries_.size();
    const std::uint64_t directory_size = directory.size();
    const std::uint64_t directory_end = directory_offset + directory_size;
    // Reaching 65,535 entries alone switches to zip64, even when every offset and the directory
    // are small.
    const bool zip64 = count >= kMax16 || directory_size >= kMax32 || needs_zip64(directory_offset);
    if (zip64) {
        le32(directory, kZip64EndOfCentralDirectory);
        // 44 covers the fields after this size: two 2-byte versions, two 4-byte disk numbers and
        // four 8-byte values.
        le64(directory, 44);  // size of the rest of this record
        le16(directory, kMadeOnUnix | kVersionZip64);
        le16(directory, kVersionZip64);
        le32(directory, 0);  // this disk
        le32(directory, 0);  // disk of the central directory
        le64(directory, count);
        le64(directory, count);
        le64(directory, directory_size);
        le64(directory, directory_offset);
        le32(directory, kZip64Locator);
        le32(directory, 0);
        le64(directory, directory_end);
        le32(directory, 1);  // disks in all
    }
    le32(directory, kEndOfCentralDirectory);
    le16(directory, 0);
    le16(directory, 0);
    // Clamped fields hold their largest value whenever they overflow, telling readers to take the
    // zip64 record instead.
    le16(directory, std::min(count, kMax16));
    le16(directory, std::min(count, kMax16));
    le32(directory, std::min(directory_size, kMax32));
    le32(directory, std::min(directory_offset, kMax32));
    le16(directory, 0);  // comment
    put(directory);
}

}  // namespace kv
