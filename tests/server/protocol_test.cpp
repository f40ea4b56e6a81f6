// Frame headers and request bodies: what the service accepts, and what ends a connection.

#include "server/frame.h"
#include "server/request.h"

#include <gtest/gtest.h>

namespace quillon::server {
namespace {

// Pins the byte layout of frame headers and the rules for request bodies by calling the functions
// directly, with no socket. The header tests go both ways through decodeHeader and encodeHeader,
// then run checkRequestHeader over a table of headers. The body tests hand parseRequest a type and
// raw JSON text, and get back either a request variant, read with std::get, or a fault text. This
// is also a frame's own path: decode, check the header, then parse the body by its type.
TEST(FrameHeader, LoginRequestBytesDecodeAsTheClientWritesThem)
{
    // Six little-endian 32-bit fields in the order magic, version, type, status, hasBody, length.
    // The first bytes BB 1B read as 0x1BBB, which is 7099, and 3C is a length of 60.
    const std::array<std::uint8_t, kHeaderSize> bytes{0xBB, 0x1B, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
                                                      0,    0,    0, 0, 1, 0, 0, 0, 0x3C, 0, 0, 0};
    const FrameHeader header = decodeHeader(bytes);
    EXPECT_EQ(header.magic, 7099u);
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.type, 2u);
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(header.hasBody, 1u);
    EXPECT_EQ(header.length, 60u);
    // The round trip catches a field that encoder and decoder place differently.
    EXPECT_EQ(encodeHeader(header), bytes);
}

TEST(FrameHeader, ReplyCarriesTypePlusHundredAndSignedStatus)
{
    // A reply's type is the request's plus 100, so type 6 for an upload comes back as 106.
    const auto bytes = encodeHeader(replyHeader(RequestType::Upload, -1, true, 7));
    const FrameHeader back = decodeHeader(bytes);
    EXPECT_EQ(back.type, 106u);
    EXPECT_EQ(back.status, -1);
    // Status starts at byte 12, after three four-byte fields, and -1 is stored as FF FF FF FF.
    EXPECT_EQ(bytes[12], 0xFF);  // little-endian two's complement
    EXPECT_EQ(back.hasBody, 1u);
    EXPECT_EQ(back.length, 7u);

    // The upload's resume offset travels in `length` with no body.
    const FrameHeader resume = replyHeader(RequestType::Upload, 0, false, 0x7ffffffe);
    // A nonzero length does not imply a body: a reader must look at hasBody first, or it would
    // wait here for about 2 GiB that never come.
    EXPECT_EQ(resume.hasBody, 0u);
    EXPECT_EQ(resume.length, 0x7ffffffeu);
}

TEST(FrameHeader, RequestChecks)
{
    struct Case {
        const char* name;
        FrameHeader header;
        HeaderFault fault;
    };
    auto make = [](std::uint32_t magic, std::uint32_t version, std::uint32_t type, std::uint32_t hasBody,
                   std::uint32_t length) {
        FrameHeader h;
        h.magic = magic;
        h.version = version;
        h.type = type;
        h.hasBody = hasBody;
        h.length = length;
        return h;
    };
    // Each refused row departs from a valid header in one field, so the expected fault does not
    // depend on the order of the checks. Request types run from 1 to 10, hence the probes at 0 and
    // 11; 102 is the reply to type 2. The size limit is inclusive: kMaxBodySize passes and one
    // byte more fails.
    const Case cases[] = {
        {"balance", make(7099, 1, 10, 1, 40), HeaderFault::None},
        {"largest body", make(7099, 1, 6, 1, kMaxBodySize), HeaderFault::None},
        {"wrong magic", make(7098, 1, 2, 1, 40), HeaderFault::BadMagic},
        {"byte-swapped magic", make(0xBB1B0000, 1, 2, 1, 40), HeaderFault::BadMagic},
        {"version 2", make(7099, 2, 2, 1, 40), HeaderFault::BadVersion},
        {"type 0", make(7099, 1, 0, 1, 40), HeaderFault::UnknownType},
        {"type 11", make(7099, 1, 11, 1, 40), HeaderFault::UnknownType},
        {"a reply type", make(7099, 1, 102, 1, 40), HeaderFault::UnknownType},
        {"no body flag", make(7099, 1, 2, 0, 40), HeaderFault::NoBody},
        {"empty body", make(7099, 1, 2, 1, 0), HeaderFault::NoBody},
        {"one byte too large", make(7099, 1, 2, 1, kMaxBodySize + 1), HeaderFault::BodyTooLarge},
        {"4 GiB body", make(7099, 1, 2, 1, 0xffffffff), HeaderFault::BodyTooLarge},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkRequestHeader(c.header), c.fault) << c.name;
}

// Already 32 lowercase hex digits, so parsing leaves it unchanged and tests can compare against it
// directly.
const std::string kDigest = "0123456789abcdef0123456789abcdef";

TEST(RequestBody, EveryTypeReadsItsMembers)
{
    // The tabs and newlines between tokens must be skipped, and the address is read from a member
    // spelled "E-mail".
    auto registration = parseRequest(RequestType::Registration,
                                     "{\n\t\"username\":\t\"alice\",\n\t\"password\":\t\"" + kDigest
                                         + "\",\n\t\"E-mail\":\t\"a@b.cn\"\n}");
    ASSERT_TRUE(registration.request) << registration.fault;
    const auto& r = std::get<RegistrationRequest>(*registration.request);
    EXPECT_EQ(r.username, "alice");
    EXPECT_EQ(r.passwordDigest, kDigest);
    EXPECT_EQ(r.email, "a@b.cn");

    // Money arrives as a JSON string but duration as a number; a quoted duration is refused in the
    // malformed cases below.
    auto topUp = parseRequest(RequestType::TopUp, R"({"session":"s","money":"25","duration":3600})");
    ASSERT_TRUE(topUp.request) << topUp.fault;
    EXPECT_EQ(std::get<TopUpRequest>(*topUp.request).duration, 3600);

    auto change = parseRequest(RequestType::PasswordChange, R"({"username":"a","password":")" + kDigest
                                                                + R"(","new_password":"FEDCBA9876543210FEDCBA9876543210"})");
    ASSERT_TRUE(change.request) << change.fault;
    // Digests are folded to lowercase while parsing, so later comparisons need not care about
    // case.
    EXPECT_EQ(std::get<PasswordChangeRequest>(*change.request).newPasswordDigest, "fedcba9876543210fedcba9876543210");

    // These three types share one variant alternative, so the parsed request alone does not tell
    // them apart; the caller has to keep the type.
    for (RequestType type : {RequestType::SessionCheck, RequestType::Logout, RequestType::Balance}) {
        auto parsed = parseRequest(type, R"({"session":"abc"})");
        ASSERT_TRUE(parsed.request) << requestTypeName(type);
        EXPECT_EQ(std::get<SessionRequest>(*parsed.request).session, "abc");
    }
    for (RequestType type : {RequestType::UploadRecords, RequestType::ConsumptionLog}) {
        auto parsed = parseRequest(type, R"({"session":"abc","start":0,"end":100})");
        ASSERT_TRUE(parsed.request) << requestTypeName(type);
        EXPECT_EQ(std::get<RangeRequest>(*parsed.request).end, 100);
    }
}

TEST(RequestBody, UploadMembersAndClientTextKeptAsBytes)
{
    // GBK bytes in a name arrive unchanged, and names stay display text.
    const std::string body = "{\"username\":\"alice\",\"session\":\"s\",\"filename\":\"\xD7\xD6\xC4\xBB/../x.wav\","
                             "\"audio_size\":2147483647,\"fingerprint\":\""
        + kDigest + "\",\"type\":\"film.mp4\",\"size\":10,\"source_finger\":\"unknown\",\"textname\":\"t.txt\","
                    "\"text_finger\":\""
        + kDigest + "\",\"text_size\":1048576,\"duration\":\"0:0:1\",\"hours\":0,\"minutes\":0,\"seconds\":1}";
    // Both sizes sit exactly on their upper limits, 2147483647 for audio and 1048576 for text. The
    // malformed cases try one more of each.
    auto parsed = parseRequest(RequestType::Upload, body);
    ASSERT_TRUE(parsed.request) << parsed.fault;
    const auto& u = std::get<UploadRequest>(*parsed.request);
    // The "/../" is kept because this name is not used as a path; recordings on disk are named
    // from the user number and the fingerprint.
    EXPECT_EQ(u.fileName, "\xD7\xD6\xC4\xBB/../x.wav");
    EXPECT_EQ(u.audioSize, 2147483647);
    EXPECT_EQ(u.textSize, 1048576);
    EXPECT_EQ(u.mediaName, "film.mp4");
}

TEST(RequestBody, MalformedBodiesAreRefused)
{
    // Common start of the upload rows, ending in a comma, so that a row appends just the two sizes
    // and the closing brace.
    const std::string upload = std::string(R"({"username":"a","session":"s","fingerprint":")") + kDigest
        + R"(","text_finger":")" + kDigest + R"(",)";
    struct Case {
        RequestType type;
        std::string body;
    };
    // The rows cover broken JSON, text after the object, wrong case in a member name, wrong value
    // types, missing members, bad digests and sizes outside their ranges. The last row holds a raw
    // NUL, so its length of 18 is given explicitly; built from the bare literal, the string would
    // stop after "ab" and test mere truncation instead.
    const Case cases[] = {
        {RequestType::Balance, "not json"},
        {RequestType::Balance, "[\"session\"]"},
        {RequestType::Balance, "\"session\""},
        {RequestType::Balance, R"({"session":"abc"} trailing)"},
        {RequestType::Balance, R"({"session":"abc")"},
        {RequestType::Balance, R"({"Session":"abc"})"},
        {RequestType::Balance, R"({"session":12})"},
        {RequestType::Balance, R"({})"},
        {RequestType::Login, R"({"username":"a","password":"short"})"},
        {RequestType::Login, R"({"username":"a","password":"0123456789abcdef0123456789abcdeg"})"},
        {RequestType::Registration, R"({"username":"a","password":")" + kDigest + R"("})"},
        {RequestType::TopUp, R"({"session":"s","money":"25","duration":"3600"})"},
        {RequestType::TopUp, R"({"session":"s","money":"25","duration":1.5})"},
        {RequestType::TopUp, R"({"session":"s","money":"25","duration":1e300})"},
        {RequestType::UploadRecords, R"({"session":"s","start":0})"},
        {RequestType::Upload, upload + R"("audio_size":0,"text_size":5})"},
        {RequestType::Upload, upload + R"("audio_size":2147483648,"text_size":5})"},
        {RequestType::Upload, upload + R"("audio_size":-1,"text_size":5})"},
        {RequestType::Upload, upload + R"("audio_size":100,"text_size":0})"},
        {RequestType::Upload, upload + R"("audio_size":100,"text_size":1048577})"},
        {RequestType::Upload, std::string(R"({"username":"a","session":"s","fingerprint":"../../etc/passwd",)")
                                  + R"("text_finger":")" + kDigest + R"(","audio_size":100,"text_size":5})"},
        // A NUL would end the text early wherever it is read as a C string.
        {RequestType::Login, R"({"username":"alice\u0000x","password":")" + kDigest + R"("})"},
        {RequestType::Balance, R"({"session":"abc\u0000"})"},
        {RequestType::Balance, std::string("{\"session\":\"ab\0c\"}", 18)},
    };
    for (const Case& c : cases) {
        const ParsedRequest parsed = parseRequest(c.type, c.body);
        // Both halves matter: a refusal must yield no request and must also say why.
        EXPECT_FALSE(parsed.request) << requestTypeName(c.type) << ": " << c.body;
        EXPECT_FALSE(parsed.fault.empty()) << c.body;
    }
    // An escaped backslash before "u0000" is six plain characters.
    const ParsedRequest plain = parseRequest(RequestType::Balance, R"({"session":"a\\u0000"})");
    ASSERT_TRUE(plain.request);
    EXPECT_EQ(std::get<SessionRequest>(*plain.request).session, "a\\u0000");
}

TEST(RequestBody, DigestsAreThirtyTwoHexDigitsInLowercase)
{
    EXPECT_EQ(normalizeDigest("D41D8CD98F00B204E9800998ECF8427E"), "d41d8cd98f00b204e9800998ecf8427e");
    // The length must be exactly 32: empty, 31 and 33 digits all fail.
    EXPECT_FALSE(normalizeDigest(""));
    EXPECT_FALSE(normalizeDigest("d41d8cd98f00b204e9800998ecf8427"));
    EXPECT_FALSE(normalizeDigest("d41d8cd98f00b204e9800998ecf8427e0"));
    // '/' is the character just before '0' in ASCII, so this catches a range check that starts one
    // too low.
    EXPECT_FALSE(normalizeDigest("d41d8cd98f00b204e9800998ecf8427/"));
}

} // namespace
} // namespace quillon::server
