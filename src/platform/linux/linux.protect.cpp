// Secrets at rest on Linux: XChaCha20-Poly1305 with a random per-user key in a file that only
// this user can read, the machine's identity bound in as associated data.

#include "platform/platform.hpp"
#include "platform/posix_fd.hpp"
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// Starts every sealed text and is bound in the associated data too.
constexpr std::string_view kMagic = "KVS1";  // format of the sealed bytes
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Wipes the key from memory when it goes out of scope.
struct Key {
    // The destructor wipes the 32 key bytes on every return path, failures included.
    std::array<unsigned char, kKeyBytes> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// sodium_init gives -1 on failure and 0 or 1 otherwise; the static runs it once.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The first nonempty first line of the two files, in order; empty when neither has one.
std::string read_machine_id() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (std::getline(in, id) && !id.empty()) return id;
    }
    return {};
}

// The sealed bytes are bound to the format, the machine and the user.
std::string associated_data(std::string_view machine) {
    // Zero bytes keep the fields apart; for effective user 1000 the text ends in a zero byte then
    // 1000.
    std::string ad(kMagic);
    ad.push_back('\0');
    ad.append(machine);
    ad.push_back('\0');
    ad.append(std::to_string(::geteuid()));
    return ad;
}

// False on an error or when the file ends early.
bool read_all(int fd, unsigned char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read_retrying(fd, out, size);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class KeyRead { ok, missing, refused };

// Reads the key file, refusing anything another user could have read or planted.
KeyRead read_key(const fs::path& file, Key& key) {
    // A symbolic link at the name fails to open and counts as refused, not missing.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::refused;
    struct stat st {};
    // Only a plain file of the effective user, without group or other permissions, exactly 32
    // bytes long.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size != static_cast<off_t>(kKeyBytes))
        return KeyRead::refused;
    return read_all(fd.get(), key.bytes.data(), key.bytes.size()) ? KeyRead::ok : KeyRead::refused;
}

// Makes a new key file so that it appears under its name complete or not at all: written to a
// fresh private file first, then linked in place, which fails when another process won the race.
KeyRead create_key(const fs::path& dir, const fs::path& file, Key& key) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    // Failures of create_directories show up here as a refused mkdir; an existing folder is kept
    // with its own mode.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return KeyRead::refused;

    crypto_aead_xchacha20poly1305_ietf_keygen(key.bytes.data());
    // Eight random bytes give a 16-hex-digit temporary suffix, so concurrent creators use
    // different files.
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    std::array<char, 2 * 8 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), tag.data(), tag.size());
    const fs::path temp = dir / ("." + std::string(detail::kKeyFileName) + "." + hex.data());

    {
        // O_EXCL refuses any existing file or link at the temporary name.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return KeyRead::refused;
        if (write_all(fd.get(), key.bytes.data(), key.bytes.size()) != 0 || ::fsync(fd.get()) != 0) {
            ::unlink(temp.c_str());
            return KeyRead::refused;
        }
    }
    // Unlike rename, link never replaces a key file already there, so the first creator wins.
    const int linked = ::link(temp.c_str(), file.c_str());
    // Saved because the unlink below can change errno.
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return KeyRead::ok;
    // The winner's file is checked like any other and its key replaces the one generated here.
    if (link_errno == EEXIST) return read_key(file, key);  // another process made it first
    return KeyRead::refused;
}

bool load_key(const fs::path& dir, bool create, Key& key) {
    if (!sodium_ready()) return false;
    const fs::path file = dir / detail::kKeyFileName;
    switch (read_key(file, key)) {
        case KeyRead::ok: return true;
        case KeyRead::refused: return false;
        // open_for_user passes false, so it never makes a key.
        case KeyRead::missing: return create && create_key(dir, file, key) == KeyRead::ok;
    }
    return false;
}

}  // namespace

// XDG_DATA_HOME counts only when it starts with '/'.
std::optional<fs::path> local_data_dir() {
    if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && *value == '/')
        return fs::path(value) / "kestrova";
    if (auto home = profile_dir()) return *home / ".local" / "share" / "kestrova";
    return std::nullopt;
}

namespace detail {

std::optional<std::string> seal_for_user(std::string_view bytes, const fs::path& key_dir,
                                         std::string_view machine) {
    Key key;
    if (!load_key(key_dir, true, key)) return std::nullopt;
    const std::string ad = associated_data(machine);

    // Magic, 24-byte nonce, ciphertext, 16-byte tag: a 10-byte secret seals to 4 + 24 + 10 + 16 =
    // 54 bytes.
    std::string out(kMagic);
    const std::size_t header = out.size() + kNonceBytes;
    out.resize(header + bytes.size() + kTagBytes);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kMagic.size());
    // A fresh random nonce per call, written in place after the magic.
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(out.data() + header), &written,
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, key.bytes.data());
    // written is the ciphertext length plus the tag.
    out.resize(header + written);
    return out;
}

std::optional<std::string> open_for_user(std::string_view sealed, const fs::path& key_dir,
                                         std::string_view machine) {
    const std::size_t header = kMagic.size() + kNonceBytes;
    // 44 bytes, the sealed size of an empty secret, is the least accepted.
    if (sealed.size() < header + kTagBytes || !sealed.starts_with(kMagic)) return std::nullopt;
    Key key;
    if (!load_key(key_dir, false, key)) return std::nullopt;
    const std::string ad = associated_data(machine);

    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kMagic.size());
    // Ciphertext length without the tag: 54 sealed bytes give 10.
    std::string out(sealed.size() - header - kTagBytes, '\0');
    unsigned long long written = 0;
    // Fails on a wrong key, another machine or user, or any changed byte.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
            reinterpret_cast<const unsigned char*>(sealed.data() + header), sealed.size() - header,
            reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce, key.bytes.data()) != 0)
        return std::nullopt;
    out.resize(written);
    return out;
}

}  // namespace detail

// The machine id is read anew on each call.
std::optional<std::string> seal_for_user(std::string_view bytes, const fs::path& key_dir) {
    return detail::seal_for_user(bytes, key_dir, read_machine_id());
}

// Text sealed on another machine or by another effective user fails here.
std::optional<std::string> open_for_user(std::string_view sealed, const fs::path& key_dir) {
    return detail::open_for_user(sealed, key_dir, read_machine_id());
}

}  // namespace kv::platform
