#pragma once
// A private folder under /tmp for one test, removed with everything in it afterwards
// (made writable first, for tests that take the owner's rights away).

#include <filesystem>
#include <string>

namespace quillon::test {

class TempDir {
public:
    // `prefix` names the folder, so that a leftover says which tests left it.
    explicit TempDir(const std::string& prefix = "quillon-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // False when the folder could not be made.
    bool valid() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    size_t entryCount() const;

private:
    std::filesystem::path m_path;
};

} // namespace quillon::test
