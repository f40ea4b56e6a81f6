#pragma once
// The update package is a zip archive, opened with minizip and treated as hostile until
// proven otherwise: Open() reads and checks every entry before anything is written, and
// Extract() writes only below the destination folder, through descriptors opened without
// following links, never over an existing file.
//
// Refused at Open(): names that are not plain relative paths (absolute, "..", backslash),
// links and other special entries, encrypted or unusually compressed entries, duplicate
// names, more than maxEntries entries, more than maxTotalBytes in all, and entries that
// expand more than maxRatio times. Extract() refuses an entry whose data is longer than
// its header said or whose checksum is wrong.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::update {

struct UnzipLimits {
    uint64_t maxTotalBytes = uint64_t(2) << 30;
    uint64_t maxRatio = 200; // for entries over 64 KiB; smaller ones cannot do harm
    size_t maxEntries = 20000;
};

class CMyUnZip {
public:
    CMyUnZip() = default;
    ~CMyUnZip();
    CMyUnZip(const CMyUnZip&) = delete;
    CMyUnZip& operator=(const CMyUnZip&) = delete;

    // Opens and checks the archive; false (see lastError) when it cannot be opened or any
    // entry is refused.
    bool Open(const std::string& path, const UnzipLimits& limits = {});
    // The number of entries, -1 when nothing is open.
    int GetCount() const;
    // Writes entry i below destinationFolder (folders on its way are made); reports the
    // entry's name and whether it is a folder.
    bool Extract(int i, const std::string& destinationFolder, bool& isFolder, std::string& name);
    void Close();

    const std::string& lastError() const { return m_error; }

    // Opens, extracts every entry into destinationFolder, closes. False at the first
    // refusal; what was written by then stays for the caller to remove.
    bool ExtractAll(const std::string& archive, const std::string& destinationFolder,
                    const UnzipLimits& limits = {});

private:
    struct Entry {
        std::string name; // without a folder's trailing "/"
        bool folder = false;
        bool executable = false;
        uint64_t size = 0;
        uint64_t positionInDirectory = 0;
        uint64_t number = 0;
    };
    bool fail(std::string text);
    bool readEntries(const UnzipLimits& limits);

    void* m_zip = nullptr;
    std::vector<Entry> m_entries;
    std::string m_error;
};

} // namespace quillon::update
