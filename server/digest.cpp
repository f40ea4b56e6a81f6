/*
 * Computes MD5 through OpenSSL, either piece by piece with Md5 or in one call for bytes in memory
 * or a file. The two helpers both feed one Md5 object and then finish it.
 */
#include "server/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace quillon::server {

struct Md5::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : m_state(std::make_unique<State>())
{
    EVP_DigestInit_ex(m_state->context, EVP_md5(), nullptr);
}

// Defined here because unique_ptr can delete State only where its full definition is visible.
Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_state->context, data, size);
}

std::string Md5::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // This closes the context: no update or second finishHex may follow on the same object.
    EVP_DigestFinal_ex(m_state->context, digest, &size);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string md5Hex(std::string_view bytes)
{
    Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5.finishHex();
}

std::optional<std::string> md5FileHex(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Md5 md5;
    // Reading 1 MiB at a time keeps memory use fixed whatever the file's size.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            // A signal interrupted the read before it took any bytes, so it is simply repeated.
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        md5.update(buffer.data(), std::size_t(got));
    }
    ::close(fd);
    return md5.finishHex();
}

} // namespace quillon::server
