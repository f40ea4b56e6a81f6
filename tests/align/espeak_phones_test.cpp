// espeak-ng's phoneme names in the English acoustic model's phones: Mandarin syllables and
// English words, marks and pauses dropped, and what happens on a name with no counterpart.
#include "align/espeak_phones.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::align {
namespace {

TEST(EspeakPhonesTest, EachSyllableOrWordBecomesModelPhones)
{
    struct Case {
        const char* names;
        Voice voice;
        std::vector<std::string> units;
    };
    const std::vector<Case> cases = {
        // 我想问: tones and stress go, "_|" ends a syllable.
        {"w/'o214/_| S;/'iA214/N/_| w/'u@51/n/_|", Voice::Mandarin, {"W AO", "SH Y AA NG", "W AH N"}},
        // 有 is j + iou: one Y, not two. 绝对安全: affricates and glides.
        {"j/'iou214/_| tS;/'yE35/_| t/'uei51/_| 'a55/n/_| tS;h/'y&35/n/_|", Voice::Mandarin,
         {"Y OW", "JH Y EH", "D W EY", "AA N", "CH Y EH N"}},
        // 知吃师日 资词思: retroflex and dental rows; 子 in the neutral tone.
        {"ts./'i.55/_| ts.h/'i.55/_| s./'i.55/_| z./'i.51/_| ts/'i[11/_|", Voice::Mandarin,
         {"JH ER", "CH ER", "SH ER", "R ER", "T S IH"}},
        // 二千 with a pause inside, 语 with its glide mark, 中.
        {"@r51/_| tS;h/'iE55/n/_|/_| ;/'y214/_| ts./'ong55/_|", Voice::Mandarin,
         {"ER", "CH Y EH N", "Y IY", "JH UH NG"}},
        {"", Voice::Mandarin, {}},
        {"'eI/t D/@2 p/r/'E/s j/'A@/d", Voice::English, {"EY T", "DH AH", "P R EH S", "Y AA R D"}},
        // Syllabic consonants, the glottal stop and the r-colour mark.
        {"b/'V/?/n- l/'I/t#/@L 'O2/l/m/eI/g/3/r-", Voice::English,
         {"B AH N", "L IH T AH L", "AO L M EY G ER"}},
        {"n/'aI/n/t/i:/n/h/'V/n/d/r/I2/d _: D/I2/;", Voice::English,
         {"N AY N T IY N HH AH N D R IH D", "DH IH"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        std::vector<std::string> units;
        EXPECT_TRUE(modelPhonesFromEspeak(c.names, c.voice, units));
        EXPECT_EQ(units, c.units);
    }
}

TEST(EspeakPhonesTest, ANameWithNoCounterpartEndsTheReading)
{
    // A phoneme of another language's set: what comes before it is still usable.
    std::vector<std::string> units;
    EXPECT_FALSE(modelPhonesFromEspeak("w/'o214/_| Q/'a55/_| m/'a55/_|", Voice::Mandarin, units));
    EXPECT_EQ(units, (std::vector<std::string>{"W AO"}));
    EXPECT_FALSE(modelPhonesFromEspeak("h/@/l/'oU w/'3:/Y/d", Voice::English, units));
    EXPECT_EQ(units, (std::vector<std::string>{"HH AH L OW"}));
    // Mandarin names are not read with the English table, nor the other way round.
    EXPECT_FALSE(modelPhonesFromEspeak("S;/'iA214/N/_|", Voice::English, units));
    EXPECT_TRUE(units.empty());
}

} // namespace
} // namespace quillon::align
