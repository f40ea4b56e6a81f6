// Versions compare as numbers; the manifest's lines, fields and package name.

#include "update/manifest.h"
#include "update/signature.h"
#include "update/version_number.h"

#include <gtest/gtest.h>

namespace quillon::update {
namespace {

TEST(Versions, CompareAsDottedNumbers)
{
    struct Case {
        const char* offered;
        const char* installed;
        bool newer;
    };
    // Parts compare as numbers, so 1.0.10 is newer than 1.0.9 and 0010 counts as 10. A part that
    // is absent counts as zero, which makes 1.0 and 1.0.0 equal. The two sides treat malformed
    // text differently: an installed version that cannot be read gives way to a good offer, while
    // an offer such as "1..2", "1.2." or " 1.2" is not newer.
    const Case cases[] = {
        {"1.0.3", "1.0.2", true},  {"1.0.3", "1.0.3", false}, {"1.0.10", "1.0.9", true},
        {"1.0.9", "1.0.10", false}, {"1.0", "1.0.0", false},  {"1.0.1", "1.0", true},
        {"2", "1.99.99", true},     {"1.0.3", "", true},      {"1.0.3", "garbage", true},
        {"", "1.0", false},         {"1.0.x", "1.0", false},  {"1..2", "1.0", false},
        {"1.2.", "1.0", false},     {" 1.2", "1.0", false},   {"0010.0", "9.9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(c.offered, c.installed), c.newer) << c.offered << " vs " << c.installed;
}

// It has the form of a SHA-256 digest, 64 hex digits, which is enough for parsing; no package is
// compared with it here.
const std::string kSha = std::string(64, 'a');

// A complete manifest that parses. Tests change one piece of it at a time, so its exact wording
// matters to their replacements.
std::string manifestText(const std::string& lineEnd = "\n")
{
    return "ver=1.0.3" + lineEnd + "desc = the third" + lineEnd + "url= http://h:8080/a/quillon-1.0.3.zip" + lineEnd
        + "size=1234" + lineEnd + "sha256=" + kSha + lineEnd + "serial=7" + lineEnd
        + "expires=2030-01-02T03:04:05Z" + lineEnd;
}

TEST(Manifest, ReadsLinesByPositionAndFieldsByName)
{
    // With CR LF, a CR left at the end of a line would spoil the version and the other values, so
    // both line ends must give equal results.
    for (const std::string& end : {std::string("\n"), std::string("\r\n")}) {
        ManifestParse parsed = parseManifest(manifestText(end));
        ASSERT_TRUE(parsed.manifest) << parsed.error;
        EXPECT_EQ(parsed.manifest->version, "1.0.3");
        EXPECT_EQ(parsed.manifest->description, "the third");
        EXPECT_EQ(parsed.manifest->packageAddress, "http://h:8080/a/quillon-1.0.3.zip");
        EXPECT_EQ(packageFileName(parsed.manifest->packageAddress), "quillon-1.0.3.zip");
        EXPECT_EQ(parsed.manifest->packageSize, 1234u);
        EXPECT_EQ(parsed.manifest->serial, 7u);
        // Comparing the formatted time checks reading and writing together, both in UTC.
        EXPECT_EQ(formatUtcTime(parsed.manifest->expires), "2030-01-02T03:04:05Z");
    }
    // What pack writes reads back the same.
    Manifest m = *parseManifest(manifestText()).manifest;
    Manifest again = *parseManifest(formatManifest(m)).manifest;
    EXPECT_EQ(again.version, m.version);
    EXPECT_EQ(again.packageSha256, m.packageSha256);
    EXPECT_EQ(again.expires, m.expires);
}

TEST(Manifest, RefusesWhatCannotBeTrusted)
{
    // Changes the first match in a copy of the text. `from` must occur, as replace throws when
    // find returns npos.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        const char* name;
        std::string body;
        const char* says;
    };
    // `says` is a piece of the expected message, which shows that the body was refused for the
    // intended reason. The second body has three lines but only two line feeds, so its last line
    // does not count. "1.0.3\n" with its line feed matches the version line and not the address,
    // where ".zip" follows. The address ending in "/.zip" leaves a name that starts with a dot.
    const Case cases[] = {
        {"no line feed at all", "version=1.0.3", "fewer than three"},
        {"third line without its line feed", "a=1.0.3\nb=\nc=quillon.zip", "fewer than three"},
        {"version not numbers", replaced(manifestText(), "1.0.3\n", "1.0.3-beta\n"), "not a version"},
        {"package name with a slash at the end", replaced(manifestText(), ".zip\n", ".zip/\n"), "names no package"},
        {"package name hidden", replaced(manifestText(), "quillon-1.0.3.zip", ".zip"), "names no package"},
        {"no size", replaced(manifestText(), "size=1234", "size=big"), "size"},
        {"short digest", replaced(manifestText(), kSha, "abc"), "SHA-256"},
        {"no serial", replaced(manifestText(), "serial=7", "serial="), "serial"},
        {"bad expiry", replaced(manifestText(), "2030-01-02T03:04:05Z", "2030-13-02T03:04:05Z"), "expiry"},
    };
    for (const Case& c : cases) {
        ManifestParse parsed = parseManifest(c.body);
        EXPECT_FALSE(parsed.manifest) << c.name;
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.name << ": " << parsed.error;
    }
}

TEST(Signatures, VerifyOnlyTheSignedBytesWithTheRightKey)
{
    KeyPair pair = generateKeyPair();
    KeyPair other = generateKeyPair();
    EXPECT_EQ(publicKeyOf(pair.secretKey), pair.publicKey);
    // signDetached gives an empty result when it cannot sign, as with "not a key" below; here the
    // key was just generated, so the result is used directly.
    std::string signature = *signDetached("manifest", pair.secretKey);
    // A line feed after the signature is tolerated, but a single letter changed in the message
    // makes it fail.
    EXPECT_TRUE(verifyDetached("manifest", signature + "\n", pair.publicKey));
    EXPECT_FALSE(verifyDetached("manifesT", signature, pair.publicKey));
    EXPECT_FALSE(verifyDetached("manifest", signature, other.publicKey));
    EXPECT_FALSE(verifyDetached("manifest", "", pair.publicKey));
    EXPECT_FALSE(verifyDetached("manifest", signature, ""));
    EXPECT_FALSE(signDetached("x", "not a key"));
    // The published SHA-256 test value for "abc", which also fixes the output as lower-case hex.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace quillon::update
