#include "subtitle/subtitle_file_writer.h"

#include "platform/atomic_file.h"
#include "platform/native_path.h"

#include <new>

namespace quillon::subtitle::detail {
namespace {

constexpr size_t kFlushBytes = size_t{1} << 20;

class SubtitleFileWriter {
public:
    explicit SubtitleFileWriter(const std::string& path)
        : m_file(platform::toNativePath(path))
    {
    }

    bool open()
    {
        m_ok = m_file.open();
        if (m_ok)
            m_buffer.reserve(kFlushBytes + 4096);
        return m_ok;
    }

    // The buffer to append to; call flushIfFull() after each cue.
    std::string& buffer() { return m_buffer; }

    void flushIfFull()
    {
        if (m_buffer.size() < kFlushBytes)
            return;
        m_ok = m_ok && m_file.write(m_buffer);
        m_buffer.clear();
    }

    // Writes what is left and renames the file into place.
    int finish(std::string* errorText)
    {
        m_ok = m_ok && m_file.write(m_buffer) && m_file.commit();
        m_buffer.clear();
        if (m_ok)
            return 0;
        if (errorText)
            *errorText = m_file.errorText();
        m_file.discard();
        return -1;
    }

private:
    platform::AtomicFile m_file;
    std::string m_buffer;
    bool m_ok = true;
};

} // namespace

int writeCueFile(const std::string& path, const SubtitleList& list, const std::function<void(std::string&)>& head,
                 const CueFormatter& appendCue, std::string* errorText)
{
    SubtitleFileWriter file(path);
    if (!file.open())
        return file.finish(errorText);
    try {
        std::string& out = file.buffer();
        head(out);
        for (const SubtitleEntry& entry : list) {
            appendCue(out, entry);
            file.flushIfFull();
        }
    } catch (const std::bad_alloc&) {
        if (errorText)
            *errorText = "out of memory writing " + path;
        return -1;
    }
    return file.finish(errorText);
}

} // namespace quillon::subtitle::detail
