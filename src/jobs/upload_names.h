#pragma once
// The paths handed to the client library for an upload. The library names the files to
// the service by what follows the last '/', byte for byte, so that part must be in the
// code page like every other text the service gets. When the file system's charset
// differs, the files are reached through links that bear the code-page name, in a
// private folder that goes when the upload is over.

#include "platform/temp_folder.h"

#include <memory>
#include <string>

namespace quillon::jobs {

struct UploadNames {
    std::string audio;      // paths to give the library
    std::string transcript;
    std::unique_ptr<platform::TempFolder> links; // holds the links, when any were needed
};

// Paths are code-page text. Falls back to the plain native path when a link cannot be made.
UploadNames uploadNames(const std::string& audioPath, const std::string& transcriptPath);

} // namespace quillon::jobs
