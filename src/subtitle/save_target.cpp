/*
 * Decides the final path and format of a save, then classifies what is already at that path to
 * choose between writing, asking and refusing. The classification goes from file status to
 * extension to the first bytes, and whatever it cannot establish counts as Other, which planSave
 * refuses.
 */
#include "subtitle/save_target.h"

#include "platform/native_path.h"
#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::subtitle {
namespace {

// The folder part is cut first, so the dot in "a.b/talk" is not taken for an extension. A leading
// dot does not count either: ".srt" has none.
std::string_view extensionOf(std::string_view path)
{
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

bool extensionIn(std::string_view path, std::initializer_list<const char*> extensions)
{
    // strcasecmp needs a terminating NUL, which a string_view does not promise.
    std::string extension(extensionOf(path));
    for (const char* candidate : extensions)
        if (::strcasecmp(extension.c_str(), candidate) == 0)
            return true;
    return false;
}

} // namespace

bool hasSubtitleExtension(std::string_view path)
{
    return extensionIn(path, {"srt", "ass", "ssa", "vtt", "sub", "smi", "sami", "ttml", "dfxp", "lrc"});
}

bool hasMediaExtension(std::string_view path)
{
    return extensionIn(path, {"mp4", "m4v", "mkv", "webm", "avi", "mov", "wmv", "asf", "flv", "mpg", "mpeg", "ts",
                              "m2ts", "mts", "vob", "3gp", "ogv", "rm", "rmvb", "mp3", "wav", "flac", "ogg", "oga",
                              "opus", "m4a", "aac", "wma", "ac3", "amr", "ape", "aiff", "aif"});
}

ExistingFile existingFileAt(const std::string& path)
{
    const std::string native = platform::toNativePath(path);
    struct stat info {};
    // Only a missing file or path component means nothing is there. Other errors, such as a denied
    // folder, may hide a file.
    if (::stat(native.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ExistingFile::Nothing : ExistingFile::Other;
    if (S_ISDIR(info.st_mode))
        return ExistingFile::Folder;
    // A media name settles it without reading, even when the file is empty or holds text.
    if (hasMediaExtension(path))
        return ExistingFile::Media;
    if (!S_ISREG(info.st_mode))
        return ExistingFile::Other;
    // The first bytes: media and other binary files hold NUL bytes early on.
    platform::UniqueFd file(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return ExistingFile::Other;
    char head[4096];
    ssize_t n = ::read(file.get(), head, sizeof head);
    if (n < 0)
        return ExistingFile::Other;
    std::string_view bytes(head, static_cast<size_t>(n));
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    // UTF-16 stores Latin letters with a NUL byte each, so its mark exempts the file from this
    // test. An empty file has no NUL and is judged by its extension.
    if (!utf16 && bytes.find('\0') != std::string_view::npos)
        return ExistingFile::Media;
    return hasSubtitleExtension(path) ? ExistingFile::Subtitle : ExistingFile::Other;
}

SavePlan planSave(std::optional<SubtitleFormat> chosen, const std::string& typedPath,
                  const std::function<ExistingFile(const std::string&)>& lookAt)
{
    SavePlan plan;
    if (auto named = subtitleFormatForPath(typedPath)) {
        plan.format = *named;
        plan.path = typedPath;
    } else {
        plan.format = chosen.value_or(SubtitleFormat::SubRip);
        plan.path = typedPath;
        if (!plan.path.empty() && plan.path.back() == '.')
            plan.path.pop_back(); // "talk." means talk with the type's extension
        plan.path += subtitleFormatExtension(plan.format);
    }
    // Looked up only once the extension is final: checking "talk" would miss an existing file
    // under the completed name.
    plan.existing = lookAt(plan.path);
    switch (plan.existing) {
    case ExistingFile::Nothing: plan.action = SavePlan::Action::Write; break;
    case ExistingFile::Subtitle: plan.action = SavePlan::Action::AskToReplace; break;
    default: plan.action = SavePlan::Action::Refuse; break;
    }
    return plan;
}

} // namespace quillon::subtitle
