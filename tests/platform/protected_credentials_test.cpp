/*
 * Checks that a text sealed with a user's key comes back exactly, that a damaged record or another
 * key yields nothing, and that logins built on this are saved, loaded and forgotten. ProtectText
 * and UnprotectRecord work with a key file per user. SaveCredentials, LoadCredentials and
 * ClearCredentials keep such records in a SettingsStore, in the group and for the address that a
 * LoginPlace names. LoadCredentials returns 1 when it filled both texts and 0 when it left both as
 * they were, which is why several tests preset them to "untouched".
 */
#include "platform/credentials.h"
#include "platform/protected_text.h"

#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace quillon::platform;
namespace fs = std::filesystem;
using quillon::test::readFileBytes;

namespace {

const LoginPlace kPlace {"login", "127.0.0.1:30000"};

// Reads four bytes, lowest first: 08 07 00 00 gives 8 + 7 * 256 = 1800. The cast to unsigned char
// keeps a byte above 0x7f from spreading its sign into the higher bits.
uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

class ProtectedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.valid()); }
    // One "user": a config folder of their own with their own key.
    std::string userDir(const std::string& name) const { return (m_dir / name / "quillon").string(); }
    std::string keyOf(const std::string& name) const { return protectionKeyPath(userDir(name)); }

    // Declared before m_dir, which is initialised from it; the other way round m_dir would read an
    // object not yet built.
    quillon::test::TempDir m_temp {"quillon-protected"};
    fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(ProtectedTest, TextsComeBackExactlyAndTheKeyIsPrivate)
{
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const std::string texts[] = {"", "x", "alice", "密码123", std::string("\xc3\xdc\xc2\xeb", 4), allBytes,
                                 std::string(1800, 'p')};
    for (const std::string& text : texts) {
        auto record = ProtectText(text, keyOf("alice"));
        ASSERT_TRUE(record) << text.size();
        // A record is a 4-byte length n, n bytes, a 4-byte text length and the cipher text. For
        // the text of 1800 bytes that makes 1808 + n bytes.
        uint32_t n = le32(*record, 0);
        EXPECT_EQ(le32(*record, 4 + n), text.size()) << "cipher text as long as the text";
        EXPECT_EQ(record->size(), 8 + n + text.size());
        // A text of one byte may turn up in a record by chance, and the empty text is found in any
        // string.
        if (text.size() >= 4) {
            EXPECT_EQ(record->find(text), std::string::npos) << "the text is not in clear";
        }
        EXPECT_EQ(UnprotectRecord(*record, keyOf("alice")), text);
    }
    struct stat st {};
    ASSERT_EQ(::stat(keyOf("alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_NE(ProtectText("same", keyOf("alice")), ProtectText("same", keyOf("alice")))
        << "every record has a key of its own";
    EXPECT_FALSE(ProtectText(std::string(kMaxProtectedRecord, 'x'), keyOf("alice")))
        << "a record that would not fit 2048 bytes is refused";
}

TEST_F(ProtectedTest, DamagedRecordsReadAsNothing)
{
    auto record = ProtectText("secret password", keyOf("alice"));
    ASSERT_TRUE(record);
    // Each byte counts, the two length fields included: one flipped bit must make the record
    // unreadable.
    for (size_t i = 0; i < record->size(); ++i) {
        std::string bad = *record;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_FALSE(UnprotectRecord(bad, keyOf("alice"))) << "byte " << i;
    }
    for (size_t cut : {size_t(0), size_t(3), size_t(8), record->size() - 1})
        EXPECT_FALSE(UnprotectRecord(record->substr(0, cut), keyOf("alice"))) << cut;
    EXPECT_FALSE(UnprotectRecord(*record + "x", keyOf("alice")));
    // The first length now reads as 0xffffffff. Added to 4 in 32 bits it would wrap to 3 and seem
    // to fit, which is the mistake this record would expose.
    std::string hugeLength = *record;
    hugeLength[0] = hugeLength[1] = hugeLength[2] = hugeLength[3] = '\xff';
    EXPECT_FALSE(UnprotectRecord(hugeLength, keyOf("alice")));
    EXPECT_FALSE(UnprotectRecord(std::string(2049, '\0'), keyOf("alice")));
}

TEST_F(ProtectedTest, AnotherUsersKeyCannotReadARecord)
{
    auto record = ProtectText("alice's password", keyOf("alice"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(ProtectText("bob's", keyOf("bob"))); // bob has a key of his own
    EXPECT_FALSE(UnprotectRecord(*record, keyOf("bob")));

    EXPECT_FALSE(UnprotectRecord(*record, keyOf("carol"))) << "no key at all";
    EXPECT_FALSE(fs::exists(keyOf("carol"))) << "reading never creates a key";

    ASSERT_EQ(::chmod(keyOf("alice").c_str(), 0644), 0);
    EXPECT_FALSE(UnprotectRecord(*record, keyOf("alice"))) << "a key others can read is not trusted";
}

TEST_F(ProtectedTest, RememberedLoginRoundTripAndClear)
{
    SettingsStore settings(userDir("alice") + "/quillon.ini");
    std::string user = "untouched", password = "untouched";
    EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 0);

    ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "s3cret-密码"));
    EXPECT_EQ(settings.integer("login", "saveuser", 0), 1);
    EXPECT_EQ(readFileBytes(settings.filePath()).find("s3cret"), std::string::npos);
    EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 1);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret-密码");

    // Two empty texts are a login like any other: the load returns 1 and overwrites both, unlike
    // when nothing is remembered.
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "", ""));
    EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 1);
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");

    ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "pw"));
    ASSERT_TRUE(settings.setInteger("login", "autologin", 1));
    ASSERT_TRUE(ClearCredentials(settings, kPlace));
    user = password = "untouched";
    EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 0);
    EXPECT_EQ(user, "untouched");
    EXPECT_EQ(password, "untouched");
    // The fallback is 1, so 0 can only come from a stored value: clearing writes the switch as off
    // instead of removing it.
    EXPECT_EQ(settings.integer("login", "autologin", 1), 0);
    EXPECT_FALSE(settings.binary("login", "user"));
    EXPECT_FALSE(settings.binary("login", "passwd"));
}

TEST_F(ProtectedTest, ClearingForgetsTheLoginInEveryCopyOfAHandEditedSection)
{
    SettingsStore settings(userDir("alice") + "/quillon.ini");
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "pw"));
    // Someone copied the section by hand, as a backup, with the other settings around it.
    std::string saved = readFileBytes(settings.filePath());
    // The file now holds the saved group twice with [service] between them, so clearing just the
    // first would leave the records in the second.
    std::ofstream(settings.filePath(), std::ios::app) << "\n[service]\naddress=10.0.0.5\n\n" << saved;
    std::string user, password;
    ASSERT_EQ(LoadCredentials(settings, kPlace, user, password), 1);

    ASSERT_TRUE(ClearCredentials(settings, kPlace));
    EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 0);
    std::string left = readFileBytes(settings.filePath());
    // The newline in the pattern ties it to the start of a line; a bare user= would also match
    // saveuser=.
    EXPECT_EQ(left.find("\nuser="), std::string::npos) << left;
    EXPECT_EQ(left.find("\npasswd="), std::string::npos) << left;
    EXPECT_EQ(settings.text("service", "address"), "10.0.0.5") << "other settings stay";

    // A later save is read back, whichever copy it lands in.
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "bob", "pw2"));
    ASSERT_EQ(LoadCredentials(settings, kPlace, user, password), 1);
    EXPECT_EQ(user, "bob");
}

TEST_F(ProtectedTest, UnreadableRememberedLoginCountsAsNotRemembered)
{
    SettingsStore settings(userDir("alice") + "/quillon.ini");
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "pw"));
    auto goodPassword = settings.binary("login", "passwd");
    std::string user = "untouched", password = "untouched";

    // "saveuser" 0 means nothing is read, whatever the records hold.
    ASSERT_TRUE(settings.setInteger("login", "saveuser", 0));
    EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 0);
    ASSERT_TRUE(settings.setInteger("login", "saveuser", 1));

    std::string damaged = *goodPassword;
    damaged.back() ^= 0x40;
    const std::vector<SettingsStore::Change> breakages[] = {
        {SettingsStore::binaryChange("login", "passwd", damaged)},
        {SettingsStore::removal("login", "passwd")},
        {SettingsStore::textChange("login", "user", "@@not a record@@")},
    };
    // The login is saved afresh each time, so just one thing is broken per round. In the first two
    // the user record is still good, yet user must stay untouched: a login is read whole or not at
    // all.
    for (const auto& breakage : breakages) {
        ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "pw"));
        ASSERT_TRUE(settings.apply(breakage));
        EXPECT_EQ(LoadCredentials(settings, kPlace, user, password), 0);
        EXPECT_EQ(user, "untouched");
        EXPECT_EQ(password, "untouched");
    }

    // Bob copies Alice's settings file into his own folder: his key cannot open it.
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "pw"));
    SettingsStore bobs(userDir("bob") + "/quillon.ini");
    // Without this bob would have no key, and the load would fail for that reason instead of for
    // the wrong key.
    ASSERT_TRUE(ProtectText("bob", keyOf("bob")));
    fs::copy_file(settings.filePath(), bobs.filePath());
    EXPECT_EQ(LoadCredentials(bobs, kPlace, user, password), 0);
    EXPECT_EQ(user, "untouched");
}

TEST_F(ProtectedTest, ALoginIsReadOnlyForTheAddressItWasSavedFor)
{
    SettingsStore settings(userDir("alice") + "/quillon.ini");
    // Same host, other port: that makes it a different address, here with a group of its own.
    const LoginPlace other {"login@127.0.0.1:30001", "127.0.0.1:30001"};
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "alice", "pw-a"));
    ASSERT_TRUE(SaveCredentials(settings, other, "bob", "pw-b"));
    EXPECT_EQ(settings.text("login", "server"), "127.0.0.1:30000");

    std::string user = "untouched", password = "untouched";
    EXPECT_EQ(LoadCredentials(settings, {"login", "127.0.0.1:30001"}, user, password), 0)
        << "a group saved for one address is not another's";
    EXPECT_EQ(user, "untouched");
    ASSERT_EQ(LoadCredentials(settings, other, user, password), 1);
    EXPECT_EQ(user, "bob");
    ASSERT_EQ(LoadCredentials(settings, kPlace, user, password), 1);
    EXPECT_EQ(user, "alice");

    // Forgetting one address's login leaves the other's, and the group stays that address's.
    ASSERT_TRUE(settings.setInteger("login", "autologin", 1));
    // other has its own group, yet clearing it also turns off autologin in the login group.
    ASSERT_TRUE(ClearCredentials(settings, other));
    EXPECT_EQ(LoadCredentials(settings, other, user, password), 0);
    EXPECT_EQ(settings.integer("login", "autologin", 1), 0) << "automatic login is one switch";
    ASSERT_EQ(LoadCredentials(settings, kPlace, user, password), 1);
    EXPECT_EQ(user, "alice");
    ASSERT_TRUE(ClearCredentials(settings, kPlace));
    EXPECT_EQ(settings.text("login", "server"), "127.0.0.1:30000");

    // A login saved before logins were kept per address has no "server": the caller
    // decides which address it belongs to.
    ASSERT_TRUE(SaveCredentials(settings, kPlace, "carol", "pw-c"));
    // With no server entry there is no address to compare, so the group's login is accepted.
    ASSERT_TRUE(settings.remove("login", "server"));
    ASSERT_EQ(LoadCredentials(settings, kPlace, user, password), 1);
    EXPECT_EQ(user, "carol");
}
