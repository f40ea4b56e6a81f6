#include "subtitle/subtitle_file_writer.h"

#include "platform/native_path.h"

namespace quillon::subtitle::detail {
namespace {
constexpr size_t kFlushBytes = size_t{1} << 20;
}

SubtitleFileWriter::SubtitleFileWriter(const std::string& path)
    : m_file(platform::toNativePath(path))
{
}

bool SubtitleFileWriter::open()
{
    m_ok = m_file.open();
    if (m_ok)
        m_buffer.reserve(kFlushBytes + 4096);
    return m_ok;
}

void SubtitleFileWriter::flushIfFull()
{
    if (m_buffer.size() < kFlushBytes)
        return;
    m_ok = m_ok && m_file.write(m_buffer);
    m_buffer.clear();
}

int SubtitleFileWriter::finish(std::string* errorText)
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

} // namespace quillon::subtitle::detail
