/*
 * Writes the web address at which a user tops up: a query naming user and session is
 * Base64-encoded, reversed and put behind a fixed prefix. The result is the address length without
 * its NUL, or -1.
 */
#include "varnok.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef VARNOK_SITE_HOST
#error "VARNOK_SITE_HOST must name the maker's web-site host"
#endif
#ifndef VARNOK_PAY_HOST
#error "VARNOK_PAY_HOST must name the top-up server's host"
#endif
#ifndef VARNOK_PAY_PORT
#error "VARNOK_PAY_PORT must give the top-up server's port"
#endif

namespace {

// The query's limit keeps the finished address within the buffer size the
// header promises callers.
constexpr std::size_t kQueryCapacity = 1023;
// Base64 makes 4 characters of every started group of 3 bytes: 1023 bytes give 4 * 341 = 1364.
constexpr std::size_t kEncodedCapacity = 4 * ((kQueryCapacity + 2) / 3);

// Two macros are needed because # does not expand its operand; with one, the address would contain
// the port macro's name instead of its number.
#define VARNOK_TEXT_OF(x) #x
#define VARNOK_TEXT(x) VARNOK_TEXT_OF(x)
constexpr char kAddressPrefix[] =
    "http://" VARNOK_PAY_HOST ":" VARNOK_TEXT(VARNOK_PAY_PORT) "/alipay/index.php?id=";

// Strictly less, which leaves a byte for the NUL.
static_assert(sizeof kAddressPrefix - 1 + kEncodedCapacity < VARNOK_ALIPAY_ADDRESS_MAX,
              "the top-up host is too long for the address buffer");

}  // namespace

int subtitle_alipay(const char* session, const char* username, char* address)
{
    if (!session || !username || !address)
        return -1;
    try {
        std::string reversedSession(session);
        std::reverse(reversedSession.begin(), reversedSession.end());
        const std::string query =
            std::string("user=") + username + "&show_url=" VARNOK_SITE_HOST "&sid=" + reversedSession;
        // Refused rather than cut: a shortened query would name another user or session.
        if (query.size() > kQueryCapacity)
            return -1;

        // EVP_EncodeBlock also writes a NUL after the text, hence the extra byte.
        unsigned char encoded[kEncodedCapacity + 1];
        const int length = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(query.data()),
                                           static_cast<int>(query.size()));
        if (length < 0)
            return -1;
        std::reverse(encoded, encoded + length);

        const std::size_t prefixLength = sizeof kAddressPrefix - 1;
        // Every refusal comes before this copy, so on -1 the caller's buffer is unchanged.
        std::memcpy(address, kAddressPrefix, prefixLength);
        std::memcpy(address + prefixLength, encoded, static_cast<std::size_t>(length));
        address[prefixLength + static_cast<std::size_t>(length)] = '\0';
        return static_cast<int>(prefixLength) + length;
    } catch (...) {
        return -1;
    }
}
