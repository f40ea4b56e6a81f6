/*
 * Checks the built shared library from outside. One test lists its dynamic symbols with nm and
 * compares them with the intended interface, and the other calls a few functions across the
 * library boundary.
 */
#include "varnok.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> definedDynamicSymbols(const std::string& library)
{
    // The quotes keep a path with spaces together as one argument.
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::set<std::string> names;
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // Lines without an address, a kind and a name are skipped.
        if (fields >> address >> kind >> name)
            names.insert(name);
    }
    // pclose gives the exit status of the command, so a failing nm is reported as such and not
    // just as missing symbols.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return names;
}

TEST(VarnokSharedLibrary, ExportsExactlyTheClientInterface)
{
    // The sets must be equal, so an extra export fails the test just as a missing one does.
    const std::set<std::string> expected = {
        "subtitle_start", "subtitle_end", "subtitle_login", "subtitle_logout",
        "subtitle_session", "subtitle_regist", "subtitle_update", "subtitle_recharge",
        "subtitle_query", "subtitle_costlog", "subtitle_balance", "subtitle_audio",
        "subtitle_alipay", "subtitle_strerror", "file_finger", "errnum", "subtitle_abort",
    };
    EXPECT_EQ(definedDynamicSymbols(VARNOK_LIBRARY_FILE), expected);
}

TEST(VarnokSharedLibrary, HeaderWorksFromCxxAgainstTheSharedLibrary)
{
    // Linked against libvarnok.so itself: the thread-local errnum and the
    // exports resolve across the library boundary.
    errnum = 3;
    EXPECT_EQ(subtitle_start(nullptr, 1), nullptr);
    EXPECT_EQ(errnum, 3);
    EXPECT_STREQ(subtitle_strerror(0), "");
    char* finger = file_finger(VARNOK_LIBRARY_FILE);
    ASSERT_NE(finger, nullptr);
    EXPECT_EQ(std::string(finger).size(), 32u);
    std::free(finger);
}

}  // namespace
