#pragma once
// A slow, literal reading of the cue layout with the C library's own scanner: index line
// with "%d" or "%d,%d", time line split with "%s %s %s" into word slots that persist
// between cues, times read with "%02d:%02d:%02d,%03d"; in the single form, text lines up
// to a blank line (or to a line followed by a "-->" line), blank lines before an index
// line skipped. The fast parser must agree
// with it on every input; the tests and the fuzzer compare the two.

#include "subtitle/cue_text_parser.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::test {

inline subtitle::TimeCode referenceParseTime(const std::string& word)
{
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(word.c_str(), "%02d:%02d:%02d,%03d", &h, &m, &s, &ms);
    return subtitle::TimeCode{static_cast<int16_t>(h), static_cast<int16_t>(m), static_cast<int16_t>(s),
                              static_cast<int16_t>(ms)};
}

inline void referenceParseCueText(std::string_view text, subtitle::SubtitleList& list, subtitle::CueIndexForm form)
{
    std::string whole(text.substr(0, text.find('\0')));
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < whole.size()) {
        size_t lf = whole.find('\n', from);
        if (lf == std::string::npos)
            lf = whole.size();
        lines.push_back(whole.substr(from, lf - from));
        from = lf + 1;
    }

    int index = 0;
    std::string words[3];
    size_t next = 0;
    for (;;) {
        if (form == subtitle::CueIndexForm::Single)
            while (next < lines.size()
                   && lines[next].substr(0, lines[next].find('\r')).find_first_not_of(" \t") == std::string::npos)
                ++next;
        if (next == lines.size())
            break;
        int status = 0;
        if (form == subtitle::CueIndexForm::Pair)
            std::sscanf(lines[next].c_str(), "%d,%d", &index, &status);
        else
            std::sscanf(lines[next].c_str(), "%d", &index);
        ++next;

        if (next == lines.size())
            break;
        const std::string& timeLine = lines[next++];
        std::vector<char> a(timeLine.size() + 1), b(timeLine.size() + 1), c(timeLine.size() + 1);
        int got = std::sscanf(timeLine.c_str(), "%s %s %s", a.data(), b.data(), c.data());
        if (got >= 1)
            words[0] = a.data();
        if (got >= 2)
            words[1] = b.data();
        if (got >= 3)
            words[2] = c.data();

        if (next == lines.size())
            break;
        std::string line = lines[next++];
        line = line.substr(0, line.find('\r'));
        if (line.empty() || form == subtitle::CueIndexForm::Pair) {
            if (!line.empty()) {
                subtitle::SubtitleEntry entry;
                entry.index = index;
                entry.status = status;
                entry.start = referenceParseTime(words[0]);
                entry.end = referenceParseTime(words[2]);
                entry.text = line;
                list.push_back(entry);
            }
            if (next == lines.size())
                break;
            ++next;
            continue;
        }
        subtitle::SubtitleEntry entry;
        entry.index = index;
        entry.start = referenceParseTime(words[0]);
        entry.end = referenceParseTime(words[2]);
        entry.text = line;
        // More text up to a blank line, or up to a line that a "-->" line follows.
        while (next < lines.size()) {
            std::string more = lines[next].substr(0, lines[next].find('\r'));
            if (more.find_first_not_of(" \t") == std::string::npos) {
                ++next;
                break;
            }
            if (next + 1 < lines.size() && lines[next + 1].find("-->") != std::string::npos)
                break;
            entry.text += "\n" + more;
            ++next;
        }
        list.push_back(entry);
        if (next == lines.size())
            break;
    }
}

} // namespace quillon::test
