/*
 * Turns an installation tree into package entries, stores entries in a zip and signs a finished
 * package for publication. listInstallationTree gathers entries through the recursive walk,
 * updateFilesIni builds the list text from such entries, and writeZip archives them.
 * publishPackage starts from a package already on disk, signs its bytes, then builds and signs a
 * manifest with its size and digest. Functions that can fail return false and put the reason in
 * the caller's error string.
 */
#include "update/release_package.h"

#include "platform/atomic_file.h"
#include "platform/file_image.h"
#include "update/manifest.h"
#include "update/my_ini_file.h"
#include "update/package_path.h"
#include "update/signature.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::update {
namespace {

// In the zip format the high byte 3 names a Unix host and the low byte 20 means format version
// 2.0; readers then take the upper half of external_fa as st_mode.
constexpr int kMadeByUnix = (3 << 8) | 20;

bool writeFile(const std::string& path, const std::string& bytes, std::string& error)
{
    platform::AtomicFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    error = file.errorText();
    return false;
}

// Appends the regular files below root/relative and calls itself for each folder, so an empty
// folder leaves no entry. The first problem ends the whole walk with files partly filled. root
// must already be resolved, because link targets are compared with it as text.
bool walk(const std::string& root, const std::string& relative, std::vector<ZipEntry>& files, std::string& error)
{
    std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the same tree yield the same entry order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string rel = relative.empty() ? name : relative + "/" + name;
        if (isInWorkFolder(rel))
            continue;
        std::string full = root + "/" + rel;
        if (std::string problem = relativePathProblem(rel); !problem.empty()) {
            error = "cannot pack " + full + ": " + problem;
            return false;
        }
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            error = "cannot read " + full + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!walk(root, rel, files, error))
                return false;
            continue;
        }
        std::string source = full;
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            // The slash after root keeps siblings out: with root /opt/app, /opt/app2/x fails and
            // /opt/app/x passes. stat refills st from the target, so the type and execute bits
            // used below are the target's, and a link to a folder is refused.
            if (!::realpath(full.c_str(), resolved) || std::string(resolved).rfind(root + "/", 0) != 0
                || ::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
                error = "cannot pack " + full + ": a link that does not point to a file inside " + root;
                return false;
            }
            source = resolved;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "cannot pack " + full + ": not a regular file";
            return false;
        }
        // Any execute bit gives 0755, otherwise 0644: mode 0700 is recorded as 0100755, mode 0600
        // as 0100644.
        files.push_back({rel, source, {}, static_cast<unsigned>(S_IFREG | ((st.st_mode & 0111) ? 0755 : 0644))});
    }
    return true;
}

} // namespace

bool writeZip(const std::string& zipPath, const std::vector<ZipEntry>& entries, std::string& error)
{
    // All writing goes to the .part file; zipPath changes only through the rename at the end.
    std::string temp = zipPath + ".part";
    zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        error = "cannot create " + temp;
        return false;
    }
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info {};
        // One fixed time for each entry, so file times do not alter the archive.
        info.tmz_date = {0, 0, 12, 1, 0, 2026};
        // The mode sits in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
        info.external_fa = static_cast<uLong>(entry.mode) << 16;
        std::string content = entry.data;
        if (!entry.sourcePath.empty()) {
            std::ifstream in(entry.sourcePath, std::ios::binary);
            if (!in) {
                error = "cannot read " + entry.sourcePath;
                ok = false;
                break;
            }
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        bool folder = !entry.name.empty() && entry.name.back() == '/';
        int method = folder ? 0 : Z_DEFLATED;
        // Negative window bits ask for raw deflate without a zlib header, as zip entries need. The
        // chain stops at the first failing call; empty content skips the write, but its entry is
        // still opened and closed.
        if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                    nullptr, 0, kMadeByUnix, 0, content.size() >= 0xffffffffu)
                != ZIP_OK
            || (!content.empty()
                && zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) != ZIP_OK)
            || zipCloseFileInZip(zip) != ZIP_OK) {
            error = "cannot write " + entry.name + " into " + temp;
            ok = false;
            break;
        }
    }
    // Closing writes the central directory and releases the handle, so it runs after a failed
    // entry too; the test of ok then keeps the earlier error text.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        error = "cannot finish " + temp;
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), zipPath.c_str()) != 0) {
        error = "cannot create " + zipPath + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

bool listInstallationTree(const std::string& prefix, std::vector<ZipEntry>& files, std::string& error)
{
    char resolved[PATH_MAX];
    if (!::realpath(prefix.c_str(), resolved)) {
        error = "cannot read " + prefix + ": " + std::strerror(errno);
        return false;
    }
    files.clear();
    if (!walk(resolved, "", files, error))
        return false;
    if (files.empty()) {
        error = prefix + " holds no files";
        return false;
    }
    return true;
}

// Names are numbered from 0 to filecount - 1, the form readList expects: two files give
// filecount=2, file0 and file1. The [add] section stays empty because each file passed in goes
// under [modify].
std::string updateFilesIni(const std::string& version, const std::string& description,
                           const std::vector<ZipEntry>& files, const std::vector<std::string>& deleted)
{
    std::vector<std::string> lines {"[main]", "version=" + version, "version_desc=" + description, "reboot=0",
                                    "[modify]", "filecount=" + std::to_string(files.size())};
    for (size_t i = 0; i < files.size(); ++i)
        lines.push_back("file" + std::to_string(i) + "=" + files[i].name);
    lines.push_back("[add]");
    lines.push_back("filecount=0");
    lines.push_back("[del]");
    lines.push_back("filecount=" + std::to_string(deleted.size()));
    for (size_t i = 0; i < deleted.size(); ++i)
        lines.push_back("file" + std::to_string(i) + "=" + deleted[i]);
    return CMyIniFile::encodeLines(lines);
}

bool publishPackage(const std::string& packagePath, const ReleaseInfo& info, const std::string& secretKey,
                    const std::string& outFolder, std::string& error)
{
    platform::FileImage image;
    if (image.load(packagePath, size_t(4) << 30) != platform::FileImage::Status::Ok) {
        error = "cannot read " + packagePath;
        return false;
    }
    std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    auto packageSignature = signDetached(bytes, secretKey);
    if (!packageSignature) {
        error = "the key is not a secret key made by keygen";
        return false;
    }
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name;
    // out/p.zip gives p.zip.
    std::string name = packagePath.substr(packagePath.rfind('/') + 1);
    Manifest manifest;
    manifest.version = info.version;
    manifest.description = info.description;
    manifest.packageAddress = info.packageAddress.empty() ? name : info.packageAddress;
    manifest.packageSize = image.size();
    manifest.packageSha256 = sha256Hex(bytes);
    manifest.serial = info.serial;
    manifest.expires = info.expires;
    std::string text = formatManifest(manifest);
    auto manifestSignature = signDetached(text, secretKey);
    // The same key has already signed the package, so manifestSignature holds a value here. The
    // chain stops at the first failed write, and files written before it stay.
    return writeFile(outFolder + "/" + name + ".sig", *packageSignature + "\n", error)
        && writeFile(outFolder + "/version.ini", text, error)
        && writeFile(outFolder + "/version.ini.sig", *manifestSignature + "\n", error);
}

} // namespace quillon::update
