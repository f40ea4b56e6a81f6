#include "jobs/upload_names.h"

#include "platform/native_path.h"


namespace quillon::jobs {
namespace {

std::string nameAfterFolder(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
    std::string link = names.links->linkInSubfolder(slot, name, native);
    return link.empty() ? native : link;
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
