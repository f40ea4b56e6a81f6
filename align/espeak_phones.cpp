/*
 * Turns the phoneme text that phonemeNames returns into strings of model phones, one string per
 * English word or Mandarin syllable. The voice picks one of two fixed tables; the text is then cut
 * at '/' and ' ', and each name is stripped of its marks, looked up and added to the unit being
 * built. A space closes a unit in either voice, and the name "_|" closes one in Mandarin too. A
 * name the table lacks ends the walk with false, which tells the caller the reading is not whole.
 */
#include "align/espeak_phones.h"

#include <algorithm>
#include <unordered_map>

namespace quillon::align {
namespace {

using PhoneTable = std::unordered_map<std::string_view, std::string_view>;

// espeak-ng's Mandarin names, tones removed. Unaspirated stops sound like English voiced
// ones; the dental affricates have no English phone of their own.
const PhoneTable& mandarinPhones()
{
    // Keys must have no trailing digit and no leading stress mark, because both are cut off before
    // the lookup: "'iA214" is searched as "iA". A value may hold several phones with single spaces
    // between them, which is where addPhones splits.
    static const PhoneTable table = {
        {"p", "B"}, {"ph", "P"}, {"t", "D"}, {"th", "T"}, {"k", "G"}, {"kh", "K"},
        {"ts", "T S"}, {"tsh", "T S"}, {"ts.", "JH"}, {"ts.h", "CH"}, {"s.", "SH"}, {"z.", "R"},
        {"tS;", "JH"}, {"tS;h", "CH"}, {"S;", "SH"}, {"s", "S"}, {"f", "F"}, {"X", "HH"},
        {"m", "M"}, {"n", "N"}, {"N", "NG"}, {"l", "L"}, {"w", "W"}, {"j", "Y"}, {";", "Y"},
        {"N-", "AH N"},
        {"a", "AA"}, {"A", "AA"}, {"ai", "AY"}, {"Au", "AW"}, {"ei", "EY"}, {"ou", "OW"},
        {"o", "AO"}, {"o-", "AH"}, {"@", "AH"}, {"@:", "AH"}, {"@r", "ER"},
        {"i", "IY"}, {"i.", "ER"}, {"i[", "IH"}, {"iA", "Y AA"}, {"iE", "Y EH"}, {"iou", "Y OW"},
        {"io", "Y OW"}, {"u", "UW"}, {"u@", "W AH"}, {"ua", "W AA"}, {"uai", "W AY"},
        {"uei", "W EY"}, {"uo", "W AO"}, {"ong", "UH NG"},
        {"y", "IY"}, {"y&", "Y EH"}, {"y@", "IY"}, {"yE", "Y EH"}, {"yi", "IY"}, {"yu", "Y UH"},
    };
    return table;
}

// espeak-ng's US English names. Length and variant marks are part of a name here.
const PhoneTable& englishPhones()
{
    // Digits are not stripped from English names, so "a2" (AH) and "a" (AE) need entries of their
    // own.
    static const PhoneTable table = {
        {"p", "P"}, {"b", "B"}, {"t", "T"}, {"t#", "T"}, {"t2", "T"}, {"d", "D"}, {"k", "K"},
        {"g", "G"}, {"f", "F"}, {"v", "V"}, {"T", "TH"}, {"D", "DH"}, {"s", "S"}, {"z", "Z"},
        {"S", "SH"}, {"Z", "ZH"}, {"h", "HH"}, {"x", "HH"}, {"tS", "CH"}, {"dZ", "JH"},
        {"m", "M"}, {"n", "N"}, {"n-", "N"}, {"N", "NG"}, {"l", "L"}, {"l#", "L"}, {"r", "R"},
        {"w", "W"}, {"j", "Y"},
        {"a", "AE"}, {"a#", "AH"}, {"a2", "AH"}, {"aa", "AA"}, {"A:", "AA"}, {"A@", "AA R"},
        {"A~", "AA"}, {"0", "AA"}, {"02", "AA"}, {"O", "AO"}, {"O2", "AO"}, {"O:", "AO"},
        {"O@", "AO R"}, {"o@", "AO R"}, {"OI", "OY"}, {"oU", "OW"}, {"o", "OW"}, {"V", "AH"},
        {"@", "AH"}, {"@2", "AH"}, {"@5", "AH"}, {"@-", "AH"}, {"@L", "AH L"}, {"3", "ER"},
        {"3:", "ER"}, {"E", "EH"}, {"E2", "EH"}, {"e@", "EH R"}, {"eI", "EY"}, {"e", "EY"},
        {"I", "IH"}, {"I#", "IH"}, {"I2", "IH"}, {"i", "IY"}, {"i:", "IY"}, {"i@", "IY AH"},
        {"i@3", "IH R"}, {"U", "UH"}, {"U@", "UH R"}, {"u", "UW"}, {"u:", "UW"},
        {"aI", "AY"}, {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU", "AW"},
    };
    return table;
}

bool isStressMark(char c) { return c == '\'' || c == ',' || c == '%' || c == '='; }

// Names that carry no sound of their own: pauses, the glottal stop, linking marks.
bool isSilentName(std::string_view name)
{
    // Applied to English names only: in Mandarin ";" is a sound with a table entry. An empty name
    // comes from two separators in a row or from one at the end of the text.
    return name.empty() || name.front() == '_' || name == "?" || name == "r-" || name == ";";
}

} // namespace

// In Mandarin "w/'o214/_| S;/'iA214/N/_|" gives "W AO" and "SH Y AA NG". Empty text gives no units
// and still returns true.
bool modelPhonesFromEspeak(std::string_view names, Voice voice, std::vector<std::string>& units)
{
    const PhoneTable& table = voice == Voice::Mandarin ? mandarinPhones() : englishPhones();
    units.clear();
    std::string unit;
    bool failed = false;
    auto finishUnit = [&]() {
        if (!unit.empty())
            units.push_back(std::move(unit));
        unit.clear();
    };
    auto addPhones = [&](std::string_view phones) {
        // Two names that map to one phone ("j" then "iou") are one sound.
        while (!phones.empty()) {
            // With "Y" in the unit, adding "Y OW" skips the first phone and leaves "Y OW". Only
            // the phone just before is compared, and finishUnit empties the unit, so equal phones
            // on both sides of a unit boundary are both kept.
            size_t space = phones.find(' ');
            std::string_view phone = phones.substr(0, space);
            size_t lastStart = unit.rfind(' ');
            std::string_view last = lastStart == std::string::npos ? std::string_view(unit)
                                                                   : std::string_view(unit).substr(lastStart + 1);
            if (last != phone) {
                if (!unit.empty())
                    unit += ' ';
                unit += phone;
            }
            phones = space == std::string_view::npos ? std::string_view() : phones.substr(space + 1);
        }
    };
    size_t at = 0;
    // The bound includes names.size() so that empty text or a trailing separator yields one last
    // empty name, which is skipped.
    while (at <= names.size() && !failed) {
        size_t end = names.find_first_of("/ ", at);
        if (end == std::string_view::npos)
            end = names.size();
        std::string_view name = names.substr(at, end - at);
        while (!name.empty() && isStressMark(name.front()))
            name.remove_prefix(1);
        if (voice == Voice::Mandarin) {
            while (!name.empty() && name.back() >= '0' && name.back() <= '9')
                name.remove_suffix(1);
        }
        // This has to come before the test for a leading '_', which would drop the syllable end as
        // a pause and run two syllables together.
        if (name == "_|" && voice == Voice::Mandarin) {
            finishUnit(); // the end of a syllable
        } else if (!(voice == Voice::Mandarin ? name.empty() || name.front() == '_' : isSilentName(name))) {
            auto it = table.find(name);
            if (it == table.end())
                failed = true;
            else
                addPhones(it->second);
        }
        if (end < names.size() && names[end] == ' ')
            finishUnit();
        at = end + 1;
    }
    if (!failed)
        finishUnit();
    return !failed;
}

} // namespace quillon::align
