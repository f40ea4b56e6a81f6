/*
 * Makes a uniquely named folder and removes it again when the object goes away.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

namespace quillon::test {

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp overwrites the six X in place, so m_path is set only after it succeeds.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    if (m_path.empty())
        return;
    // The error_code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
}

size_t TempDir::entryCount() const
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(m_path), std::filesystem::directory_iterator()));
}

} // namespace quillon::test
