/*
 * Formats cues into a memory buffer and passes it on in pieces to an atomic file, converting the
 * encoding on the way if needed. The order is open, append and flush per cue, then finish, which
 * either commits the file or discards it. One success flag runs through all the steps, so a
 * failure in any of them prevents the commit.
 */
#include "subtitle/subtitle_file_writer.h"

#include "platform/atomic_file.h"
#include "text/code_page.h"
#include "platform/native_path.h"

#include <new>

namespace quillon::subtitle::detail {
namespace {

constexpr size_t kFlushBytes = size_t{1} << 20;

class SubtitleFileWriter {
public:
    SubtitleFileWriter(const std::string& path, const OutputEncoding& encoding)
        : m_file(platform::toNativePath(path))
        , m_encoding(encoding)
        , m_convert(!encoding.to.empty() && encoding.to != encoding.from)
    {
    }

    bool open()
    {
        m_ok = m_file.open();
        // The extra room lets a cue of ordinary size cross the flush threshold without
        // reallocating the buffer.
        if (m_ok)
            m_buffer.reserve(kFlushBytes + 4096);
        // The mark goes straight to the file, past the conversion, so it must already be in the
        // output's bytes.
        if (m_ok && !m_encoding.mark.empty())
            m_ok = m_file.write(m_encoding.mark);
        return m_ok;
    }

    // The buffer to append to; call flushIfFull() after each cue.
    std::string& buffer() { return m_buffer; }

    void flushIfFull()
    {
        if (m_buffer.size() < kFlushBytes)
            return;
        // After a failed write later pieces are dropped, yet the buffer is still cleared so that
        // it does not keep growing.
        m_ok = m_ok && write();
        m_buffer.clear();
    }

    // Writes what is left and renames the file into place.
    int finish(std::string* errorText)
    {
        m_ok = m_ok && write() && m_file.commit();
        m_buffer.clear();
        if (m_ok)
            return 0;
        if (errorText)
            *errorText = m_file.errorText();
        m_file.discard();
        return -1;
    }

private:
    // The buffer always ends after a whole cue, so each piece converts on its own.
    bool write()
    {
        if (!m_convert)
            return m_file.write(m_buffer);
        return m_file.write(text::convertEncoding(m_buffer, m_encoding.from.c_str(), m_encoding.to.c_str()));
    }

    platform::AtomicFile m_file;
    OutputEncoding m_encoding;
    bool m_convert;
    std::string m_buffer;
    bool m_ok = true;
};

} // namespace

int writeCueFile(const std::string& path, const SubtitleList& list, const std::function<void(std::string&)>& head,
                 const CueFormatter& appendCue, std::string* errorText, const OutputEncoding& encoding)
{
    SubtitleFileWriter file(path, encoding);
    // With the flag already false, finish() skips writing and committing and just reports the
    // reason.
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
        // Leaves without finish(), so commit() is never reached and the partial output is not
        // renamed into place.
        return -1;
    }
    return file.finish(errorText);
}

} // namespace quillon::subtitle::detail
