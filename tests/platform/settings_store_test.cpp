/*
 * Checks a store of grouped settings kept in a text file: values come back unchanged, bad input
 * gives the caller's fallback, and a change touches nothing else. Stores opened on the same path
 * act like separate programs, so what one writes must reach the next through the file alone. apply
 * takes several changes at once and writes all of them or none.
 */
#include "platform/settings_store.h"

#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace quillon::platform;
namespace fs = std::filesystem;
using quillon::test::readFileBytes;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.valid()); }
    // The conf folder is not created here, so the first write has to make it.
    std::string iniPath() const { return (m_dir / "conf" / "quillon.ini").string(); }

    quillon::test::TempDir m_temp {"quillon-settings"};
    fs::path m_dir = m_temp.path();
};

} // namespace

TEST_F(SettingsStoreTest, ValuesSurviveARoundTripThroughTheFile)
{
    SettingsStore store(iniPath());
    // The text with the backslashes holds a backslash and an n that must not come back as a
    // newline. The last text is not valid UTF-8, so bytes have to pass through as they are.
    const std::string texts[] = {"", "plain", " leading and trailing ", "a=b;c#d[e]", "two\nlines\r\n",
                                 "back\\slash\\n", "\t", "大家好", std::string("\xb4\xf3\xbc\xd2", 4)};
    int i = 0;
    for (const std::string& t : texts)
        ASSERT_TRUE(store.setText("text", "k" + std::to_string(i++), t));
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    ASSERT_TRUE(store.setBinary("login", "user", allBytes));
    ASSERT_TRUE(store.setBinary("login", "empty", ""));
    ASSERT_TRUE(store.setInteger("update", "autoupdate", -7));

    SettingsStore reread(iniPath()); // a second program reading the same file
    i = 0;
    for (const std::string& t : texts)
        EXPECT_EQ(reread.text("text", "k" + std::to_string(i++)), t);
    EXPECT_EQ(reread.binary("login", "user"), allBytes);
    // Stored but empty differs from absent, which would give no value at all.
    EXPECT_EQ(reread.binary("login", "empty"), std::string());
    EXPECT_EQ(reread.integer("update", "autoupdate", 1), -7);
    EXPECT_EQ(reread.directory(), (m_dir / "conf").string());
}

TEST_F(SettingsStoreTest, AbsentOrMalformedValuesGiveTheFallback)
{
    SettingsStore store(iniPath());
    EXPECT_EQ(store.integer("update", "autoupdate", 1), 1) << "no file at all";
    EXPECT_FALSE(store.text("login", "user"));
    fs::create_directories(m_dir / "conf");
    // Only the autologin line holds a usable value. 0x10 is not a decimal number, and a lenient
    // reader that stopped at the x would return 0, not the fallback 1.
    std::ofstream(iniPath()) << "stray=line before any group\n[update]\nautoupdate = 0x10\n"
                                "[login]\nsaveuser=99999999999\nuser=not*base64!\n  autologin =  1 \r\n"
                                "no equals sign\n[broken\n";
    EXPECT_EQ(store.integer("update", "autoupdate", 1), 1);
    EXPECT_EQ(store.integer("login", "saveuser", 0), 0) << "out of range";
    EXPECT_FALSE(store.binary("login", "user"));
    EXPECT_EQ(store.integer("login", "autologin", 0), 1) << "blanks and CR around a value are ignored";
    EXPECT_EQ(store.integer("update", "saveuser", 5), 5) << "keys belong to their group";
}

TEST_F(SettingsStoreTest, ChangesKeepEverythingElseAndRemovalDeletes)
{
    SettingsStore store(iniPath());
    ASSERT_TRUE(store.setInteger("update", "autoupdate", 0));
    ASSERT_TRUE(store.apply({SettingsStore::textChange("login", "server", "127.0.0.1:30000"),
                             SettingsStore::integerChange("login", "saveuser", 1),
                             SettingsStore::binaryChange("login", "user", "x")}));
    // Removing what is not there succeeds and must not add an empty group to the file.
    ASSERT_TRUE(store.apply({SettingsStore::removal("login", "user"), SettingsStore::removal("nowhere", "x"),
                             SettingsStore::integerChange("login", "saveuser", 0)}));
    EXPECT_FALSE(store.binary("login", "user"));
    // The integer fallbacks here differ from the expected values, so a lost entry cannot pass for
    // a kept one.
    EXPECT_EQ(store.integer("login", "saveuser", 1), 0);
    EXPECT_EQ(store.text("login", "server"), "127.0.0.1:30000");
    EXPECT_EQ(store.integer("update", "autoupdate", 1), 0);
    EXPECT_EQ(readFileBytes(iniPath()).find("nowhere"), std::string::npos);
}

TEST_F(SettingsStoreTest, RefusedWritesLeaveTheFileAsItWas)
{
    SettingsStore store(iniPath());
    ASSERT_TRUE(store.setInteger("update", "autoupdate", 3));
    std::string before = readFileBytes(iniPath());
    EXPECT_FALSE(store.setInteger("update", "bad=key", 1));
    EXPECT_FALSE(store.setInteger("bad]group", "k", 1));
    // The first change is valid by itself; the empty key in the second must keep it out of the
    // file too.
    EXPECT_FALSE(store.apply({SettingsStore::integerChange("update", "fine", 1),
                              SettingsStore::integerChange("update", "", 1)}))
        << "one bad change refuses them all";
    EXPECT_EQ(readFileBytes(iniPath()), before);

    // A plain file where the folder should be stops the write even for root, which folder
    // permissions would not.
    fs::path blocker = m_dir / "file-not-folder";
    std::ofstream(blocker) << "x";
    SettingsStore unwritable((blocker / "quillon.ini").string());
    EXPECT_FALSE(unwritable.setInteger("update", "autoupdate", 1));
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoChange)
{
    constexpr int kWrites = 40;
    auto writer = [&](const std::string& group) {
        // The threads share no store object, so only the file links them: 3 * 40 = 120 keys are
        // written, and a writer that saved an outdated copy of the file would drop some of them.
        SettingsStore own(iniPath()); // each like a separate program
        for (int i = 0; i < kWrites; ++i)
            ASSERT_TRUE(own.setInteger(group, "k" + std::to_string(i), i));
    };
    std::thread a(writer, "a"), b(writer, "b"), c(writer, "c");
    a.join();
    b.join();
    c.join();
    SettingsStore store(iniPath());
    for (const char* group : {"a", "b", "c"})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.integer(group, "k" + std::to_string(i), -1), i) << group << i;
}
