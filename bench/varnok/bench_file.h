// A large scratch file for the benchmarks, in a private temporary folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Builds a scratch file of a requested size in a fresh folder, hands out its path, and removes the
// folder with everything in it on destruction. Other files placed under dir() therefore vanish
// with it, and path() is usable only while the object lives.
class BenchFile {
public:
    BenchFile(const std::string& name, uint64_t bytes)
    {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "varnok-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_dir = pattern;
        m_path = (m_dir / name).string();
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        std::vector<uint32_t> block((1 << 20) / 4);
        // The seed must be nonzero, because the xor and shift steps below would turn zero into
        // zero for ever. A fixed seed gives the same bytes on every run.
        uint32_t state = 0x9E3779B9u;
        for (uint64_t written = 0; file && written < bytes;) {
            for (auto& word : block) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                word = state;
            }
            // The last block is cut to what remains: for 1572864 bytes the first pass writes
            // 1048576 and the second 524288.
            const uint64_t n = std::min<uint64_t>(bytes - written, block.size() * 4);
            if (std::fwrite(block.data(), 1, n, file) != n) {
                std::perror("write");
                std::exit(1);
            }
            written += n;
        }
        // A failed open skips the loop and is reported here. fclose also flushes buffered bytes,
        // so a late write error shows up only in its result.
        if (!file || std::fclose(file) != 0) {
            std::perror("bench file");
            std::exit(1);
        }
    }
    ~BenchFile() { std::filesystem::remove_all(m_dir); }
    const std::string& path() const { return m_path; }
    std::filesystem::path dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    std::string m_path;
};

inline uint64_t sizeFromArguments(int argc, char** argv, uint64_t fallbackMiB)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : fallbackMiB;
    // A size that is zero or not a number parses as 0 and takes the fallback. The shift turns MiB
    // into bytes: 3 becomes 3145728.
    return (mib ? mib : fallbackMiB) << 20;
}
