#pragma once
// Running a program the way a user would, with what it prints captured.

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::test {

struct ChildResult {
    bool started = false;
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH when it has no slash) with stdin from
// /dev/null and stdout and stderr collected through files in the folder `scratch`.
ChildResult runChild(const std::vector<std::string>& argv, const std::filesystem::path& scratch);

} // namespace quillon::test
