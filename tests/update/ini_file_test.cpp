// The updater's INI files: UTF-16 LE lines, sections, comments and the first-match rules.

#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "update/my_ini_file.h"
#include "update/update_lists.h"

#include <gtest/gtest.h>

namespace quillon::update {
namespace {

using test::TempDir;

// UTF-16 LE bytes of ASCII or UTF-8 text, lines as given (no line ends added).
std::string utf16(const std::string& text)
{
    // encodeLines ends the line with CR LF, four bytes in UTF-16 LE. Cutting them off leaves the
    // text exactly as given, which the case of a last line without LF depends on. Line feeds
    // inside `text` simply pass through as characters.
    return CMyIniFile::encodeLines({text}).substr(0, CMyIniFile::encodeLines({text}).size() - 4);
}

// Each call for the same folder overwrites the same test.ini, so only the latest text is on disk.
CMyIniFile iniWith(const TempDir& dir, const std::string& text)
{
    std::string path = dir.file("test.ini");
    test::writeFileBytes(path, utf16(text));
    return CMyIniFile(path);
}

// One file and one question to it; an expected value of "default" means that the entry must not be
// found.
struct Lookup {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};

TEST(CMyIniFile, GetStringFollowsTheFirstMatchRules)
{
    // Names are compared after blanks around them are cut and CRs are dropped, even a CR in the
    // middle: "[ma\rin]" is main and "1.\r0" reads as 1.0. Case is kept, so [Main] does not match
    // main. The search stays in the first section of that name: with version only in a second
    // [main], the default is returned. The first "=" divides key from value, so an address may
    // contain more of them.
    const Lookup cases[] = {
        {"blanks around brackets and name", "  [ main ]  \nversion=1.0.3\n", "main", "version", "1.0.3"},
        {"section name case counts", "[Main]\nversion=1\n", "main", "version", "default"},
        {"key case counts", "[main]\nVersion=1\n", "main", "version", "default"},
        {"blanks around = and after value", "[main]\n  version   =  1.0.3   \n", "main", "version", "1.0.3"},
        {"comment lines are skipped", "[main]\n;version=9\n# version=8\nversion=1\n", "main", "version", "1"},
        {"first of two entries wins", "[main]\nversion=1\nversion=2\n", "main", "version", "1"},
        {"only the first matching section", "[main]\na=1\n[main]\nversion=2\n", "main", "version", "default"},
        {"next header ends the section", "[main]\n[other]\nversion=2\n", "main", "version", "default"},
        {"CR dropped anywhere", "[ma\rin]\r\nver\rsion=1.\r0\r\n", "main", "version", "1.0"},
        {"last line without LF counts", "[main]\nversion=7", "main", "version", "7"},
        {"value keeps later =", "[main]\nurl=http://h/?a=b\n", "main", "url", "http://h/?a=b"},
        {"Chinese text", "[chinese]\nIDS_BTN_OK=更新\n", "chinese", "IDS_BTN_OK", "更新"},
        {"entries before any section are not in one", "version=1\n[main]\n", "main", "version", "default"},
    };
    TempDir dir;
    for (const Lookup& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iniWith(dir, c.file).GetString(c.section, c.key, "default"), c.expected);
    }
}

TEST(CMyIniFile, GetIntReadsTheLeadingNumberAsAtoiDoes)
{
    TempDir dir;
    // An entry that exists but holds no number gives 0, even when it is empty; the default 5 is
    // only for a key that is absent. "12abc" stops at the first letter and gives 12.
    CMyIniFile ini = iniWith(dir, "[main]\na=12abc\nb=abc\nc= -3\nd=\n");
    EXPECT_EQ(ini.GetInt("main", "a", 5), 12);
    EXPECT_EQ(ini.GetInt("main", "b", 5), 0);
    EXPECT_EQ(ini.GetInt("main", "c", 5), -3);
    EXPECT_EQ(ini.GetInt("main", "d", 5), 0);
    EXPECT_EQ(ini.GetInt("main", "missing", 5), 5);
}

TEST(CMyIniFile, MissingFileGivesDefaultsAndSaveCreatesIt)
{
    TempDir dir;
    // A file that does not exist is no error here: lookups give their defaults, and the object
    // keeps the path so that Save can create the file there.
    CMyIniFile ini(dir.file("absent.ini"));
    EXPECT_FALSE(ini.isOpen());
    EXPECT_EQ(ini.GetString("main", "version", "x"), "x");
    ini.SetString("main", "version", "1.0");
    // The expected text is 21 characters, 6 + 2 for the section line and 11 + 2 for the entry,
    // hence 42 bytes. The length is passed explicitly because the literal contains null bytes. In
    // "\0001" the escape ends after three octal digits, so it is a null byte followed by the
    // character 1.
    ASSERT_TRUE(ini.Save());
    // UTF-16 LE, CR LF after every line, no byte-order mark.
    EXPECT_EQ(test::readFileBytes(dir.file("absent.ini")),
              std::string("[\0m\0a\0i\0n\0]\0\r\0\n\0v\0e\0r\0s\0i\0o\0n\0=\0001\0.\0000\0\r\0\n\0", 42));
    EXPECT_FALSE(CMyIniFile(dir.path().string() + "/no-such-folder/x.ini").Save());
}

TEST(CMyIniFile, SetStringReplacesInsertsOrAppends)
{
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        std::vector<std::string> after;
    };
    // The replaced line is written afresh as "version=9", without its old blanks, and the later
    // duplicate stays, where lookups do not reach it. A new entry goes right before the next
    // header, because after it the entry would belong to [other].
    const Case cases[] = {
        {"replaces the first matching line", "[main]\n version = 1\nversion=2\n", "main", "version",
         {"[main]", "version=9", "version=2"}},
        {"inserts before the next header", "[main]\na=1\n[other]\nb=2\n", "main", "version",
         {"[main]", "a=1", "version=9", "[other]", "b=2"}},
        {"appends in the last section", "[main]\na=1\n", "main", "version", {"[main]", "a=1", "version=9"}},
        {"appends a missing section", "[other]\nb=2\n", "main", "version", {"[other]", "b=2", "[main]", "version=9"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMyIniFile ini = iniWith(dir, c.before);
        ini.SetString(c.section, c.key, "9");
        // The lines are compared twice, in memory and after saving and opening the file again, so
        // an edit that does not survive the encoding would show up.
        EXPECT_EQ(ini.lines(), c.after);
        ASSERT_TRUE(ini.Save());
        EXPECT_EQ(CMyIniFile(ini.path()).lines(), c.after);
    }
}

TEST(UpdateLists, FileCountEntriesAndTheirChecks)
{
    TempDir dir;
    // filecount tells how many keys to try, file0 to file2 here, not how many names there are.
    CMyIniFile ini = iniWith(dir, "[main]\nversion=1.1\nversion_desc=d\nreboot=1\n"
                                  "[modify]\nfilecount=3\nfile0=bin/quillon\nfile2=lib/x.so\n"
                                  "[del]\nfilecount=1\nfile0=share/quillon/old.txt\n");
    UpdateLists lists = ReadUpdateLists(ini);
    EXPECT_EQ(lists.version, "1.1");
    EXPECT_TRUE(lists.needReboot);
    EXPECT_EQ(lists.modify, (std::vector<std::string> {"bin/quillon", "lib/x.so"})); // file1 missing: two names
    EXPECT_EQ(lists.del, (std::vector<std::string> {"share/quillon/old.txt"}));

    // Listed names are relative to the folder given to updateListsProblem. The subfolders come
    // first because writeFileBytes does not create them.
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "lib");
    test::writeFileBytes(dir.path() / "bin/quillon", "x");
    EXPECT_NE(updateListsProblem(lists, dir.path().string()), "") << "lib/x.so is listed but missing";
    test::writeFileBytes(dir.path() / "lib/x.so", "x");
    // An empty string means no problem. share/quillon/old.txt was never created, so a file to be
    // deleted need not exist.
    EXPECT_EQ(updateListsProblem(lists, dir.path().string()), "");

    // Each of the next two lists is a copy of the accepted one with a single field changed, so
    // only that field can cause the refusal. The message is checked too, since evil.dll is not in
    // the folder either and could be refused for that instead.
    UpdateLists system = lists;
    system.system32 = {"evil.dll"};
    EXPECT_NE(updateListsProblem(system, dir.path().string()).find("system folders"), std::string::npos);
    UpdateLists escaping = lists;
    escaping.del = {"../../etc/passwd"};
    EXPECT_NE(updateListsProblem(escaping, dir.path().string()).find("\"..\""), std::string::npos);
}

} // namespace
} // namespace quillon::update
