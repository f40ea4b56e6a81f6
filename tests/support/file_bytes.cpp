/*
 * Moves whole files through binary streams, so line ends and null bytes pass unchanged; a missing
 * file reads the same as an empty one.
 */
#include "support/file_bytes.h"

#include <fstream>
#include <sstream>

namespace quillon::test {

std::string readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace quillon::test
