#pragma once
// "updatefiles.ini" at the root of an update package: section "main" with "version",
// "version_desc" and "reboot"; sections "modify", "add", "del" (and the Windows-only
// "driver", "windows", "system32"), each with "filecount" and "file0", "file1", ...
// naming paths relative to the installation's root.

#include "update/my_ini_file.h"

#include <string>
#include <vector>

namespace quillon::update {

struct UpdateLists {
    std::string version;
    std::string versionDesc;
    bool needReboot = false; // read and ignored: files are replaced by renames
    std::vector<std::string> modify, add, del, driver, windows, system32;
};

// Reads the lists; empty entries are skipped.
UpdateLists ReadUpdateLists(const CMyIniFile& file);

// "" when the lists can be installed from `stagingFolder`: every name a plain relative
// path outside the updater's work folder, every file to copy present there as a regular
// file, and nothing for the Windows system folders. Otherwise why not.
std::string updateListsProblem(const UpdateLists& lists, const std::string& stagingFolder);

} // namespace quillon::update
