#include "jobs/upload_names.h"

#include "platform/native_path.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::jobs {
namespace {

std::string nameAfterFolder(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string absoluteNative(const std::string& nativePath)
{
    if (!nativePath.empty() && nativePath[0] == '/')
        return nativePath;
    char* here = ::getcwd(nullptr, 0);
    std::string absolute = here ? std::string(here) + "/" + nativePath : nativePath;
    std::free(here);
    return absolute;
}

// The path to hand over for one file: its native path, or a link named in the code page.
std::string namedForService(const std::string& codePagePath, UploadNames& names, const char* slot)
{
    std::string native = platform::toNativePath(codePagePath);
    std::string name = nameAfterFolder(codePagePath);
    if (name == nameAfterFolder(native) || name.empty())
        return native;
    if (!names.links)
        names.links = std::make_unique<platform::TempFolder>("quillon-upload");
    if (!names.links->isValid())
        return native;
    // One sub-folder per file, so an audio and a transcript of the same name do not meet.
    std::string folder = names.links->filePath(slot);
    std::string link = folder + "/" + name;
    if (::mkdir(folder.c_str(), 0700) != 0 || ::symlink(absoluteNative(native).c_str(), link.c_str()) != 0)
        return native;
    return link;
}

} // namespace

UploadNames uploadNames(const std::string& audioPath, const std::string& transcriptPath)
{
    UploadNames names;
    names.audio = namedForService(audioPath, names, "audio");
    names.transcript = namedForService(transcriptPath, names, "text");
    return names;
}

} // namespace quillon::jobs
