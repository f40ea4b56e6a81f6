#include "subtitle/cue_text_parser.h"

#include "subtitle/scan_number.h"

#include <cstring>
#include <new>

namespace quillon::subtitle {
namespace {

using detail::isScanSpace;
using detail::skipScanSpace;

// Lines split at LF; a CR before the LF stays part of the line.
class LineReader {
public:
    explicit LineReader(std::string_view text)
        : m_next(text.data()), m_end(text.data() + text.size())
    {
    }

    // The next line, without moving on; false at the end.
    bool peek(std::string_view& line) const
    {
        LineReader copy = *this;
        return copy.next(line);
    }

    bool next(std::string_view& line)
    {
        if (m_next == m_end)
            return false;
        auto* lf = static_cast<const char*>(std::memchr(m_next, '\n', static_cast<size_t>(m_end - m_next)));
        const char* lineEnd = lf ? lf : m_end;
        line = std::string_view(m_next, static_cast<size_t>(lineEnd - m_next));
        m_next = lf ? lf + 1 : m_end;
        return true;
    }

private:
    const char* m_next;
    const char* m_end;
};

const char* skipWord(const char* p, const char* end)
{
    while (p != end && !isScanSpace(*p))
        ++p;
    return p;
}

// The time line as "%s %s %s" reads it: the first word is the start, the third the end;
// a word the line does not supply leaves the previous cue's time in place.
void readTimeWords(std::string_view line, TimeCode& start, TimeCode& end)
{
    const char* p = line.data();
    const char* stop = p + line.size();

    p = skipScanSpace(p, stop);
    if (p == stop)
        return;
    const char* word = p;
    p = skipWord(p, stop);
    start = TimeCode::parse(std::string_view(word, static_cast<size_t>(p - word)));

    p = skipScanSpace(p, stop);
    if (p == stop)
        return;
    p = skipWord(p, stop);

    p = skipScanSpace(p, stop);
    if (p == stop)
        return;
    word = p;
    p = skipWord(p, stop);
    end = TimeCode::parse(std::string_view(word, static_cast<size_t>(p - word)));
}

std::string_view cutAtCr(std::string_view line)
{
    if (const void* cr = std::memchr(line.data(), '\r', line.size()))
        line = line.substr(0, static_cast<size_t>(static_cast<const char*>(cr) - line.data()));
    return line;
}

// A line that ends a cue's text: empty once cut at its CR, or blanks and tabs only.
bool isBlankLine(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// After a file cue's first text line: the further text lines up to the blank line that
// ends the cue, which is consumed. A line that the next line shows to be an index line
// (the line after it holds "-->") ends the text without a blank line in between, so a
// file that left out a blank line loses no cue. Returns false at the end of the text.
bool readMoreTextLines(LineReader& lines, std::string& text)
{
    std::string_view line;
    for (;;) {
        std::string_view after;
        if (!lines.peek(line))
            return false;
        line = cutAtCr(line);
        if (isBlankLine(line)) {
            lines.next(line);
            return true;
        }
        LineReader ahead = lines;
        ahead.next(after);
        if (ahead.next(after) && after.find("-->") != std::string_view::npos)
            return true;
        lines.next(after);
        text += '\n';
        text.append(line.data(), line.size());
    }
}

void readIndexLine(std::string_view line, CueIndexForm form, int32_t& index, int32_t& status)
{
    const char* p = line.data();
    const char* stop = p + line.size();
    if (!detail::scanInt(p, stop, 0, index))
        return;
    if (form != CueIndexForm::Pair || p == stop || *p != ',')
        return;
    ++p;
    detail::scanInt(p, stop, 0, status);
}

} // namespace

bool parseCueText(std::string_view text, SubtitleList& list, CueIndexForm form)
{
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));

    const size_t sizeBefore = list.size();
    LineReader lines(text);
    std::string_view line;
    int32_t index = 0; // persists: an index line without a number keeps the last one
    TimeCode start;    // persist with the time words they were read from
    TimeCode end;
    try {
        for (;;) {
            if (!lines.next(line))
                break;
            // Files may have more than one blank line between cues.
            while (form == CueIndexForm::Single && isBlankLine(cutAtCr(line)))
                if (!lines.next(line))
                    return true;
            int32_t status = 0;
            readIndexLine(line, form, index, status);

            if (!lines.next(line))
                break;
            readTimeWords(line, start, end);

            if (!lines.next(line))
                break;
            line = cutAtCr(line);
            if (line.empty()) {
                if (!lines.next(line)) // the separator, whatever it holds
                    break;
                continue;
            }
            SubtitleEntry& entry = list.emplace_back();
            entry.index = index;
            entry.status = status;
            entry.start = start;
            entry.end = end;
            entry.text.assign(line.data(), line.size());
            if (form == CueIndexForm::Pair) {
                if (!lines.next(line)) // the separator, whatever it holds
                    break;
            } else if (!readMoreTextLines(lines, entry.text)) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        list.resize(sizeBefore);
        return false;
    }
    return true;
}

} // namespace quillon::subtitle
