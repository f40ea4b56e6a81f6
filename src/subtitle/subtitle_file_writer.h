#pragma once
// The writers' shared tail: the text is built in memory in large pieces and lands in
// the target only whole. Internal to the subtitle library.

#include "platform/atomic_file.h"

#include <string>

namespace quillon::subtitle::detail {

class SubtitleFileWriter {
public:
    // `path` is in the code page, as every path in the program is.
    explicit SubtitleFileWriter(const std::string& path);

    bool open();
    // The buffer to append to; call flushIfFull() after each cue.
    std::string& buffer() { return m_buffer; }
    void flushIfFull();
    // Writes what is left and renames the file into place. On failure fills errorText
    // (when given) and returns -1; 0 on success.
    int finish(std::string* errorText);

private:
    platform::AtomicFile m_file;
    std::string m_buffer;
    bool m_ok = true;
};

} // namespace quillon::subtitle::detail
