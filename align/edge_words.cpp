#include "align/edge_words.h"

#include "align/espeak_phones.h"
#include "align/espeak_voice.h"
#include "align/speech_plan.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quillon::align {
namespace {

// A word the dictionary lacks is read by espeak-ng only near the edge: so many characters of
// it (a Han run has no spaces and may be a whole line).
constexpr size_t kReadCodePoints = 16;
// No one says a longer line in the longest cue whose words are checked whole.
constexpr size_t kLongestCheckedLineBytes = 2048;

struct Token {
    std::string_view text;
    std::string word; // the dictionary's spelling, empty when it has none
};

std::vector<Token> lineTokens(const AcousticModel& model, std::string_view utf8)
{
    std::vector<Token> tokens;
    size_t begin = 0;
    auto flush = [&](size_t end) {
        // Quotes and punctuation around a word are not spoken; an apostrophe inside it is.
        auto edge = [](char c) {
            return !(std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80);
        };
        while (begin < end && edge(utf8[begin]))
            ++begin;
        while (end > begin && edge(utf8[end - 1]))
            --end;
        if (begin < end) {
            std::string_view text = utf8.substr(begin, end - begin);
            tokens.push_back({text, model.dictionaryWord(text)});
        }
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == '-' || c == ',' || c == '.' || c == '!' || c == '?' ||
            c == ';' || c == ':' || c == '"' || c == '/') {
            flush(i);
            begin = i + 1;
        }
    }
    flush(utf8.size());
    return tokens;
}

// Han characters in the text; each is one syllable.
int hanCount(std::string_view utf8)
{
    int count = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        long c = decodeUtf8(utf8, pos);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F))
            ++count;
    }
    return count;
}

// The first or last kReadCodePoints code points of a token, on character boundaries.
std::string_view tokenEdge(std::string_view text, bool atEnd)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= kReadCodePoints)
        return text;
    return atEnd ? text.substr(starts[starts.size() - kReadCodePoints]) : text.substr(0, starts[kReadCodePoints]);
}

struct Unit {
    std::string word;
    double weight = 1.0;
};

// What espeak-ng makes of one piece of a line: its units, and whether every unit could be said.
struct Reading {
    std::vector<Unit> units;
    bool complete = true;
};

// An edge item: a dictionary word or a piece read by espeak-ng.
struct Item {
    std::string word;
    int reading = -1;
};

// Every piece read by espeak-ng at once, in the model's phones.
std::vector<Reading> readPieces(const std::vector<std::vector<SpeechRun>>& pieces)
{
    std::vector<SpeechRun> runs;
    for (const auto& piece : pieces)
        runs.insert(runs.end(), piece.begin(), piece.end());
    std::vector<std::string> names;
    std::string error;
    const bool read = !runs.empty() && phonemeNames(runs, names, error);
    std::vector<Reading> readings(pieces.size());
    size_t r = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
        Reading& reading = readings[p];
        for (const SpeechRun& run : pieces[p]) {
            std::vector<std::string> units;
            if (!read || !reading.complete || !modelPhonesFromEspeak(names[r], run.voice, units))
                reading.complete = false;
            for (const std::string& phones : units)
                reading.units.push_back(
                    {phoneSpelledWord(phones), run.voice == Voice::Mandarin ? kSyllableWeight : 1.0});
            ++r;
        }
    }
    return readings;
}

} // namespace

std::vector<LineEdgeWords> lineEdgeWords(const AcousticModel& model, const std::vector<std::string>& lines,
                                         const std::vector<bool>& wanted, double size)
{
    std::vector<LineEdgeWords> result(lines.size());
    // First the items each edge may need, every word the dictionary lacks a piece to read.
    std::vector<std::vector<Item>> edges(2 * lines.size());
    std::vector<std::vector<SpeechRun>> pieces; // the runs of each piece
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i < wanted.size() && !wanted[i])
            continue;
        const std::vector<Token> tokens = lineTokens(model, lines[i]);
        const Language language = hanCount(lines[i]) > 0 ? Language::Mandarin : Language::English;
        for (int side = 0; side < 2; ++side) {
            const bool atEnd = side == 1;
            double least = 0; // what the items so far are worth at least
            for (size_t k = 0; k < tokens.size() && least < size; ++k) {
                const Token& token = tokens[atEnd ? tokens.size() - 1 - k : k];
                if (!token.word.empty()) {
                    edges[2 * i + side].push_back({token.word, -1});
                    least += 1.0;
                    continue;
                }
                std::vector<SpeechRun> runs = planSpeech(tokenEdge(token.text, atEnd), language);
                if (runs.empty())
                    continue; // nothing anyone would say
                // Each Han character is a syllable, any other run at least a word.
                double worth = 0;
                for (const SpeechRun& run : runs)
                    worth += run.voice == Voice::Mandarin ? kSyllableWeight * hanCount(run.text) : 1.0;
                least += std::max(worth, kSyllableWeight);
                edges[2 * i + side].push_back({{}, static_cast<int>(pieces.size())});
                pieces.push_back(std::move(runs));
            }
        }
    }

    // Then every piece read at once, in the model's phones.
    const std::vector<Reading> readings = readPieces(pieces);

    // Last each edge, up to its size.
    for (size_t i = 0; i < lines.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool atEnd = side == 1;
            std::vector<std::string> words; // from the edge inwards
            double worth = 0;
            auto take = [&](const std::string& word, double weight) {
                if (worth + weight > size + 1e-9)
                    return false;
                worth += weight;
                words.push_back(word);
                return true;
            };
            for (const Item& item : edges[2 * i + side]) {
                if (item.reading < 0) {
                    if (!take(item.word, 1.0))
                        break;
                    continue;
                }
                const Reading& reading = readings[item.reading];
                // A piece that could not all be said: its head is sure at the start of a line,
                // nothing of it at the end.
                bool full = true;
                if (!atEnd) {
                    for (const Unit& unit : reading.units)
                        if (!(full = take(unit.word, unit.weight)))
                            break;
                } else if (reading.complete) {
                    for (auto it = reading.units.rbegin(); it != reading.units.rend(); ++it)
                        if (!(full = take(it->word, it->weight)))
                            break;
                }
                if (!full || !reading.complete)
                    break;
            }
            if (atEnd)
                result[i].closing.assign(words.rbegin(), words.rend());
            else
                result[i].opening = std::move(words);
        }
    }
    return result;
}

std::vector<std::string> openingWords(const AcousticModel& model, const std::string& utf8, double size)
{
    return lineEdgeWords(model, {utf8}, {true}, size).front().opening;
}

std::vector<std::string> closingWords(const AcousticModel& model, const std::string& utf8, double size)
{
    return lineEdgeWords(model, {utf8}, {true}, size).front().closing;
}

std::vector<std::string> dictionaryWords(const AcousticModel& model, const std::string& utf8)
{
    std::vector<std::string> words;
    for (Token& token : lineTokens(model, utf8)) {
        if (token.word.empty())
            return {};
        words.push_back(std::move(token.word));
    }
    return words;
}

std::vector<std::vector<std::string>> spokenLineWords(const AcousticModel& model, const std::vector<std::string>& lines,
                                                     SpokenLines which)
{
    // Each line's tokens: a dictionary word, or the index of a piece for espeak-ng to read.
    std::vector<std::vector<Item>> items(lines.size());
    std::vector<std::vector<SpeechRun>> pieces;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() > kLongestCheckedLineBytes || (which == SpokenLines::English && hanCount(lines[i]) > 0))
            continue;
        const Language language = hanCount(lines[i]) > 0 ? Language::Mandarin : Language::English;
        for (Token& token : lineTokens(model, lines[i])) {
            if (!token.word.empty()) {
                items[i].push_back({std::move(token.word), -1});
                continue;
            }
            std::vector<SpeechRun> runs = planSpeech(token.text, language);
            if (runs.empty())
                continue;
            items[i].push_back({{}, static_cast<int>(pieces.size())});
            pieces.push_back(std::move(runs));
        }
    }
    const std::vector<Reading> readings = readPieces(pieces);
    std::vector<std::vector<std::string>> words(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const Item& item : items[i]) {
            if (item.reading < 0) {
                words[i].push_back(item.word);
                continue;
            }
            const Reading& reading = readings[item.reading];
            if (!reading.complete) {
                words[i].clear();
                break;
            }
            for (const Unit& unit : reading.units)
                words[i].push_back(unit.word);
        }
    }
    return words;
}

} // namespace quillon::align
