#pragma once
// A private folder for one run's scratch files: made with mkdtemp under $TMPDIR (or
// /tmp), readable by the owner only, and removed with everything in it when dropped.
// Two runs never share one, so fixed file names inside it cannot collide.

#include <string>
#include <string_view>

namespace quillon::platform {

class TempFolder {
public:
    // `prefix` starts the folder's name ("quillon-extract" gives quillon-extract-Ab12Cd).
    explicit TempFolder(std::string_view prefix = "quillon");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string filePath(std::string_view name) const;
    // Makes a symbolic link `name` leading to `target` (a path in the file system's
    // encoding, made absolute) in a new sub-folder `subfolder`; the link's path, or ""
    // when it cannot be made.
    std::string linkInSubfolder(std::string_view subfolder, std::string_view name, const std::string& target) const;
    // Why the folder could not be made, when !isValid().
    const std::string& errorText() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
};

// The folder scratch files go under: $TMPDIR when set, else /tmp.
std::string tempRoot();

// Removes a file or a folder with everything inside it; false when something stayed.
bool removeTree(const std::string& path);

} // namespace quillon::platform
