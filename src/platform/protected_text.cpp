/*
 * Encrypts short texts in two layers: a fresh key encrypts the text, and the user's key from the
 * key file encrypts that fresh key. Protecting loads the user key, creating it when loading fails,
 * and packs nonce, wrapped key, text tag and cipher text into one string. Unprotecting checks the
 * lengths before it opens the key file, unwraps the record key, then decrypts and verifies the
 * text. Both directions share the same size constants and offsets, so a change to one side must be
 * made in the other.
 */
#include "platform/protected_text.h"
#include "platform/fd_io.h"

#include "platform/atomic_file.h"
#include "platform/user_dirs.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillon::platform {
namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;
// One Key type serves both ciphers: secretbox wraps with the user key, XChaCha20-Poly1305 encrypts
// with the record key.
static_assert(crypto_secretbox_KEYBYTES == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

constexpr size_t kWrapNonce = crypto_secretbox_NONCEBYTES;
constexpr size_t kWrappedKey = crypto_secretbox_MACBYTES + sizeof(Key);
constexpr size_t kTextTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The blob holds, in this order, a 24-byte nonce, 48 bytes of wrapped key (16 MAC + 32 key) and
// the 16-byte text tag, 88 bytes together.
constexpr size_t kBlobSize = kWrapNonce + kWrappedKey + kTextTag;

// Wipes a key when it goes out of scope.
struct KeyGuard {
    Key key {};
    ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

// The key file must be ours and private; anything else is not trusted with secrets.
bool loadKey(const std::string& path, Key& key)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is then read. Mask
    // 077 rejects any permission for group or others, and the size must equal the key length
    // exactly.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
        && (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.size())
        && readFully(fd, key.data(), key.size());
    ::close(fd);
    return ok;
}

bool createKey(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash)))
        return false;
    // The temporary file sits in the key's own folder, because a file can only be renamed or
    // linked within one file system.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    KeyGuard fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    // A short write counts as failure, and fsync puts the bytes on disk before the key gets its
    // final name.
    bool written = ::write(fd, fresh.key.data(), fresh.key.size()) == static_cast<ssize_t>(fresh.key.size())
        && fsync(fd) == 0;
    ::close(fd);
    // Two programs may create it at once: the first link wins and both use its key.
    if (written)
        renameNoReplace(name.data(), path);
    ::unlink(name.data());
    // True says only that a key was written to the temporary file, not that it took the final
    // name, so the caller must load the key from the path.
    return written;
}

bool ensureSodium()
{
    // The static runs the initialisation once and keeps the result. sodium_init returns 1 when the
    // library was already set up, hence the test for >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void putLe32(std::string& out, uint32_t v)
{
    // Shifting makes the byte order independent of the machine: 88 becomes 58 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getLe32(std::string_view in, size_t at)
{
    uint32_t v = 0;
    // The cast through unsigned char stops bytes of 0x80 and above from being sign-extended into
    // the higher bits. The caller must make sure that four bytes exist at the offset.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The text key is used for one record only, so a fixed nonce is safe with it.
const unsigned char kZeroNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};

} // namespace

std::string protectionKeyPath(const std::string& keyFolder)
{
    return keyFolder + "/protection.key";
}

std::optional<std::string> ProtectText(std::string_view text, const std::string& keyPath)
{
    // 8 length bytes and the 88-byte blob leave room for at most 1952 bytes of text.
    if (!ensureSodium() || 8 + kBlobSize + text.size() > kMaxProtectedRecord)
        return std::nullopt;
    KeyGuard user;
    // After creating a key it is read back from the path, since another program's key may have got
    // there first.
    if (!loadKey(keyPath, user.key) && !(createKey(keyPath) && loadKey(keyPath, user.key)))
        return std::nullopt;

    KeyGuard record;
    crypto_aead_xchacha20poly1305_ietf_keygen(record.key.data());
    std::string blob(kBlobSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // The nonce must be in place before the next call, which reads it from the start of the blob
    // while writing the wrapped key behind it.
    randombytes_buf(out, kWrapNonce);
    crypto_secretbox_easy(out + kWrapNonce, record.key.data(), record.key.size(), out, user.key.data());

    // The tag is detached into the blob, so the cipher text is exactly as long as the text.
    std::string cipher(text.size(), '\0');
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        reinterpret_cast<unsigned char*>(cipher.data()), out + kWrapNonce + kWrappedKey, nullptr, bytes(text),
        text.size(), nullptr, 0, nullptr, kZeroNonce, record.key.data());

    std::string result;
    putLe32(result, static_cast<uint32_t>(blob.size()));
    result += blob;
    putLe32(result, static_cast<uint32_t>(cipher.size()));
    result += cipher;
    return result;
}

std::optional<std::string> UnprotectRecord(std::string_view record, const std::string& keyPath)
{
    if (!ensureSodium() || record.size() < 8 || record.size() > kMaxProtectedRecord)
        return std::nullopt;
    uint32_t n = getLe32(record, 0);
    // This makes sure that the second length field lies inside the record before it is read.
    if (n != kBlobSize || record.size() < 8 + size_t(n))
        return std::nullopt;
    uint32_t m = getLe32(record, 4 + n);
    // The total must match exactly, so trailing bytes are refused too. A 5-byte text gives 8 + 88
    // + 5 = 101. The size_t keeps the sum from wrapping at 32 bits on 64-bit systems.
    if (record.size() != 8 + size_t(n) + m)
        return std::nullopt;

    KeyGuard user;
    if (!loadKey(keyPath, user.key))
        return std::nullopt;
    const unsigned char* blob = bytes(record.substr(4, n));
    KeyGuard recordKey;
    // A different user key or altered bytes fail the authentication here, before the text is
    // touched.
    if (crypto_secretbox_open_easy(recordKey.key.data(), blob + kWrapNonce, kWrappedKey, blob, user.key.data()) != 0)
        return std::nullopt;

    std::string text(m, '\0');
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            reinterpret_cast<unsigned char*>(text.data()), nullptr, bytes(record.substr(8 + n, m)), m,
            blob + kWrapNonce + kWrappedKey, nullptr, 0, kZeroNonce, recordKey.key.data())
        != 0) {
        // Nothing from a decryption that failed its tag check is left in the buffer.
        sodium_memzero(text.data(), text.size());
        return std::nullopt;
    }
    return text;
}

} // namespace quillon::platform
