#pragma once
// Publishing an update: the package (a zip of an installation tree with "updatefiles.ini"
// at its root), its detached signature, and the signed manifest beside them, ready for any
// static web server.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quillon::update {

struct ZipEntry {
    std::string name;       // path inside the archive; a folder ends with "/"
    std::string sourcePath; // file to read; when empty, `data` is the content
    std::string data;
    unsigned mode = 0100644; // st_mode recorded for the entry, type bits included
};

// Writes the entries as a zip with Unix modes. False, with error, on failure; no file is
// left at zipPath then.
bool writeZip(const std::string& zipPath, const std::vector<ZipEntry>& entries, std::string& error);

// The files of an installation tree as package entries (the updater's work folder left
// out). A link whose target is a file inside the tree is packed as a copy of it; a link
// pointing out of the tree, or anything but files, folders and such links, is refused.
bool listInstallationTree(const std::string& prefix, std::vector<ZipEntry>& files, std::string& error);

// "updatefiles.ini" (UTF-16) for these files, all in "modify", and `deleted` in "del".
std::string updateFilesIni(const std::string& version, const std::string& description,
                           const std::vector<ZipEntry>& files, const std::vector<std::string>& deleted);

struct ReleaseInfo {
    std::string version;
    std::string description;
    uint64_t serial = 0;
    std::time_t expires = 0;
    std::string packageAddress; // what line 3 says; the package's file name when empty
};

// Signs the package at packagePath and writes, in outFolder, "<package>.sig",
// "version.ini" and "version.ini.sig". The package itself must already be there.
bool publishPackage(const std::string& packagePath, const ReleaseInfo& info, const std::string& secretKey,
                    const std::string& outFolder, std::string& error);

} // namespace quillon::update
