/*
 * Turns the code-page path into the platform's own form and leaves reading and refusals to
 * platform::readWholeFile.
 */
#include "subtitle/whole_file.h"

#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace quillon::subtitle::detail {

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes)
{
    return platform::readWholeFile(platform::toNativePath(path), maxBytes);
}

} // namespace quillon::subtitle::detail
