/*
 * Checks the payment address that subtitle_alipay writes into the caller's buffer. The id at its
 * end is a query string in Base64, written backwards. decodeId undoes both steps with code of its
 * own, so the test does not lean on the library's encoder. Further tests compare fixed addresses,
 * try the longest query that fits, and confirm that errnum stays as it was.
 */
#include "varnok.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const std::string kPrefix = std::string("http://") + VARNOK_PAY_HOST + ":" + std::to_string(VARNOK_PAY_PORT)
                            + "/alipay/index.php?id=";

// Independent decoder: undoes the reversal and the standard Base64.
std::string decodeId(const std::string& address)
{
    EXPECT_EQ(address.rfind(kPrefix, 0), 0u) << address;
    std::string encoded = address.substr(kPrefix.size());
    // The padding stands at the front of the id and returns to the end here, where the loop below
    // expects it.
    std::reverse(encoded.begin(), encoded.end());
    EXPECT_EQ(encoded.size() % 4, 0u);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : encoded) {
        if (c == '=')
            break;
        // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. Over four
        // characters count goes 6, 12 to 4, 10 to 2, 8 to 0, which yields three bytes. Old bits
        // shifted out at the top have already been used.
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

TEST(VarnokPaymentAddress, ComposesTheReversedBase64OfTheQuery)
{
    char address[VARNOK_ALIPAY_ADDRESS_MAX];
    const int length = subtitle_alipay("abc123", "alice", address);
    ASSERT_GT(length, 0);
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(address));
    // The session is reversed inside the query as well, so abc123 appears as 321cba, while the
    // user name keeps its order.
    EXPECT_EQ(decodeId(address), std::string("user=alice&show_url=") + VARNOK_SITE_HOST + "&sid=321cba");
}

TEST(VarnokPaymentAddress, KnownAddressesForTheDefaultSite)
{
    // The site host is encoded inside the expected ids, so they hold for this one host only.
    if (std::string(VARNOK_SITE_HOST) != "www.quillon.example")
        GTEST_SKIP() << "built with another site host";
    // Expected ids made with base64(1) and rev(1); the empty session gives an empty sid.
    const struct {
        const char* session;
        const char* user;
        const char* id;
    } cases[] = {
        {"", "u", "==QPkl2cmUGbw1WY4VmLu9GbslWdx5yd3dXPsJXdfd3boNnJ11jclNXd"},
        {"cd", "ab", "==wYk1DZpNnJlxGctFGel5ibvxGbpVXcuc3d31DbyV3X39GazZiYh1jclNXd"},
    };
    for (const auto& c : cases) {
        char address[VARNOK_ALIPAY_ADDRESS_MAX];
        const int length = subtitle_alipay(c.session, c.user, address);
        EXPECT_EQ(std::string(address), kPrefix + c.id);
        EXPECT_EQ(length, static_cast<int>(kPrefix.size() + std::strlen(c.id)));
    }
}

TEST(VarnokPaymentAddress, GbkBytesAndLimits)
{
    char address[VARNOK_ALIPAY_ADDRESS_MAX];
    ASSERT_GT(subtitle_alipay("s", "\xD5\xC5\xC8\xFD", address), 0);
    EXPECT_EQ(decodeId(address), std::string("user=\xD5\xC5\xC8\xFD&show_url=") + VARNOK_SITE_HOST + "&sid=s");

    // The longest query that fits, and one byte more.
    const std::size_t fixed = std::strlen("user=&show_url=&sid=") + std::strlen(VARNOK_SITE_HOST);
    // The query may have at most 1023 bytes. With a 19-character host the fixed parts take 20 + 19
    // = 39, which leaves 984 for the user name.
    const std::string longest(1023 - fixed, 'x');
    const int length = subtitle_alipay("", longest.c_str(), address);
    ASSERT_GT(length, 0);
    EXPECT_LT(length, VARNOK_ALIPAY_ADDRESS_MAX);
    const std::string tooLong(1024 - fixed, 'x');
    EXPECT_EQ(subtitle_alipay("", tooLong.c_str(), address), -1);

    EXPECT_EQ(subtitle_alipay(nullptr, "u", address), -1);
    EXPECT_EQ(subtitle_alipay("s", nullptr, address), -1);
    EXPECT_EQ(subtitle_alipay("s", "u", nullptr), -1);
}

TEST(VarnokPaymentAddress, LeavesErrnumAlone)
{
    // Neither the successful call nor the refused one below may change this number.
    errnum = 37;
    char address[VARNOK_ALIPAY_ADDRESS_MAX];
    subtitle_alipay("s", "u", address);
    subtitle_alipay(nullptr, "u", address);
    EXPECT_EQ(errnum, 37);
}

}  // namespace
