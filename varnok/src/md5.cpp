/*
 * Computes MD5 digests through OpenSSL and returns them as lowercase hex, for a text in memory or
 * for an open file read block by block. Both functions return nothing when a step fails.
 */
#include "md5.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace quillon::varnok {

namespace {

// Large reads keep the digest as fast as the disk and the hash allow.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

std::string hexOf(const unsigned char* digest, unsigned int size)
{
    // Two digits per byte: 0x0a becomes "0a", and 16 bytes give 32 characters. snprintf's closing
    // NUL is overwritten by the next pair, and the last one lands on the string's own terminator.
    std::string hex(size * 2, '0');
    for (unsigned int i = 0; i < size; ++i)
        std::snprintf(&hex[i * 2], 3, "%02x", digest[i]);
    return hex;
}

}  // namespace

std::optional<std::string> md5Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        return std::nullopt;
    return hexOf(digest, size);
}

std::optional<std::string> md5HexOfFile(int fd)
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::nullopt;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> block(kReadBlock);
    // pread with its own offset starts at the beginning wherever the descriptor stands and leaves
    // its position unchanged; the caller still owns and closes fd.
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return std::nullopt;
    return hexOf(digest, size);
}

}  // namespace quillon::varnok
