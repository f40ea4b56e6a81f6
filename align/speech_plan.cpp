/*
 * Splits a transcript line into stretches of text, each tied to the voice that can read it. One
 * pass over the line settles which voice takes the digits; a second decodes, folds and classifies
 * the code points and adds each to the current run or starts a new one. Spaces and punctuation
 * have no voice of their own, so they wait in a pending string until the next letter or digit,
 * then close the run before it. Last, the runs are trimmed of outer spaces.
 */
#include "align/speech_plan.h"

#include <algorithm>

namespace quillon::align {
namespace {

enum class Kind { Han, Latin, Digit, Pause, Spoken, Space, Drop };

bool isHan(long c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)
           || (c >= 0x20000 && c <= 0x2FA1F) || c == 0x3007;
}

bool isLatinLetter(long c)
{
    // The multiplication and division signs (0xD7 and 0xF7) sit among the accented letters, so
    // they are left out by hand.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// Folds full-width ASCII forms and ideographic space to their plain forms.
long foldWidth(long c)
{
    // This block runs parallel to ASCII 0x21 to 0x7E, 0xFEE0 higher: 0xFF21 becomes 0x41, the
    // letter A.
    if (c >= 0xFF01 && c <= 0xFF5E) {
        long plain = c - 0xFEE0;
        // Keep the Chinese forms of sentence punctuation: the Mandarin voice pauses on them.
        if (plain == ',' || plain == '.' || plain == '!' || plain == '?' || plain == ';' || plain == ':')
            return c;
        return plain;
    }
    if (c == 0x3000)
        return ' ';
    return c;
}

Kind classify(long c)
{
    if (isHan(c))
        return Kind::Han;
    if (isLatinLetter(c))
        return Kind::Latin;
    if (c >= '0' && c <= '9')
        return Kind::Digit;
    if (c == ' ' || c == '\t' || c == 0xA0 || (c >= 0x2000 && c <= 0x200B))
        return Kind::Space;
    switch (c) {
    case ',': case '.': case '!': case '?': case ';': case ':':
    case 0xFF0C: case 0x3002: case 0xFF01: case 0xFF1F: case 0xFF1B: case 0xFF1A: case 0x3001:
    // Hyphen and apostrophes count as pauses so that they stay in the text: in "don't" the mark
    // waits in pending and rejoins the same English run.
    case 0x2026: case 0x2014: case 0x2013: case '-': case '\'': case 0x2019:
        return Kind::Pause;
    case '%': case '$': case '&': case '+': case '=': case 0xA3: case 0x20AC: case 0xA5: case 0xFFE5:
        return Kind::Spoken;
    default:
        return Kind::Drop;
    }
}

// Chinese readers say the percent sign before the number: "50%" is "百分之五十".
void appendMandarinPercent(std::string& run)
{
    size_t digitsBegin = run.size();
    while (digitsBegin > 0) {
        // Stepping back by bytes cannot split a character, as the bytes of a multi-byte UTF-8
        // character are all 0x80 or more. In "增长50" the walk stops after two steps, and the words
        // go in before the 5.
        char c = run[digitsBegin - 1];
        if ((c >= '0' && c <= '9') || c == '.')
            --digitsBegin;
        else
            break;
    }
    if (digitsBegin == run.size())
        return;
    run.insert(digitsBegin, "\xE7\x99\xBE\xE5\x88\x86\xE4\xB9\x8B"); // 百分之
}

bool hasSpeech(const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        Kind kind = classify(decodeUtf8(text, pos));
        if (kind == Kind::Han || kind == Kind::Latin || kind == Kind::Digit)
            return true;
    }
    return false;
}

} // namespace

std::vector<SpeechRun> planSpeech(std::string_view utf8, Language language)
{
    bool lineHasHan = false;
    for (size_t pos = 0; pos < utf8.size();) {
        if (isHan(decodeUtf8(utf8, pos)))
            lineHasHan = true;
    }
    // A set language wins over the script; only Auto looks at the characters. Under Auto the 3 in
    // "第3课" is read in Mandarin, the one in "Lesson 3" in English.
    Voice numberVoice = language == Language::Mandarin || (language == Language::Auto && lineHasHan)
                            ? Voice::Mandarin
                            : Voice::English;

    std::vector<SpeechRun> runs;
    std::string pending; // neutral characters not yet given to a run
    auto voiceFor = [&](Kind kind) { return kind == Kind::Han ? Voice::Mandarin : kind == Kind::Latin ? Voice::English : numberVoice; };

    for (size_t pos = 0; pos < utf8.size();) {
        long c = decodeUtf8(utf8, pos);
        if (c < 0)
            continue;
        c = foldWidth(c);
        Kind kind = classify(c);
        if (kind == Kind::Drop) {
            // A space stands in for the dropped symbol so that its neighbours do not fuse:
            // "and/or" becomes "and or".
            pending += ' ';
            continue;
        }
        if (kind == Kind::Space || kind == Kind::Pause || kind == Kind::Spoken) {
            if (kind == Kind::Spoken && !runs.empty() && runs.back().voice == Voice::Mandarin && pending.empty()) {
                if (c == '%') {
                    appendMandarinPercent(runs.back().text);
                    continue;
                }
                if (c == '&' || c == '+') {
                    appendUtf8(runs.back().text, c == '&' ? 0x548C : 0x52A0); // 和, 加
                    continue;
                }
            }
            appendUtf8(pending, kind == Kind::Space ? ' ' : c);
            continue;
        }
        Voice voice = voiceFor(kind);
        // On a change of voice the waiting marks go to the run that ends: "你好，world" gives "你好，"
        // and "world".
        if (runs.empty() || runs.back().voice != voice) {
            if (!runs.empty())
                runs.back().text += pending;
            runs.push_back({voice, {}});
        } else {
            runs.back().text += pending;
        }
        pending.clear();
        appendUtf8(runs.back().text, c);
    }
    if (!runs.empty())
        runs.back().text += pending;

    std::vector<SpeechRun> spoken;
    for (auto& run : runs) {
        size_t first = run.text.find_first_not_of(' ');
        size_t last = run.text.find_last_not_of(' ');
        run.text = first == std::string::npos ? std::string() : run.text.substr(first, last - first + 1);
        if (hasSpeech(run.text))
            spoken.push_back(std::move(run));
    }
    return spoken;
}

} // namespace quillon::align
