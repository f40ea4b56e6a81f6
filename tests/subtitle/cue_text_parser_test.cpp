/*
 * Feeds subtitle text to parseCueText in its two index forms and compares the resulting cues. The
 * single form is for files and gathers text lines up to a blank line; the pair form reads index
 * and status and keeps to four lines per cue. Tables of small inputs pin how each line is read and
 * what carries over from the cue before. Random text then checks the parser against a separate
 * reference parser, where the two must agree on any input, however broken.
 */
#include "subtitle/cue_text_parser.h"

#include "reference_cue_parser.h"

#include <gtest/gtest.h>

#include <random>

using namespace quillon::subtitle;

namespace {

// Times go through TimeCode::parse, so expected values can be written as they appear in a file,
// even odd ones such as "2,0".
SubtitleEntry entry(int index, int status, const char* start, const char* end, const char* text)
{
    SubtitleEntry e;
    e.index = index;
    e.status = status;
    e.start = TimeCode::parse(start);
    e.end = TimeCode::parse(end);
    e.text = text;
    return e;
}

SubtitleList parsed(std::string_view text, CueIndexForm form = CueIndexForm::Single)
{
    // Starts from an empty list because the parser appends. EXPECT is used since ASSERT would need
    // a function returning void.
    SubtitleList list;
    EXPECT_TRUE(parseCueText(text, list, form));
    return list;
}

struct Case {
    const char* name;
    std::string text;
    SubtitleList expected;
};

const char* const T1 = "00:00:01,000 --> 00:00:02,500";
const char* const T2 = "00:00:03,000 --> 00:00:04,000";

// One cue as four CR LF lines: index, times, text and the blank separator. An empty text therefore
// still leaves two blank lines, which keeps the next cue in step.
std::string cue(const std::string& index, const std::string& time, const std::string& text)
{
    return index + "\r\n" + time + "\r\n" + text + "\r\n\r\n";
}

} // namespace

TEST(CueTextParserTest, FollowsTheFourLineRhythmOfSubRip)
{
    // Index, start and end live on from cue to cue: a line that lacks one of them leaves the
    // previous value in place, and before any cue the index is 0. That is why "x" after cue 5
    // yields 5 again, and why a byte-order mark at the very beginning yields 0.
    const Case cases[] = {
        {"two cues", cue("1", T1, "Hello") + cue("2", T2, "World"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "Hello"), entry(2, 0, "00:00:03,000", "00:00:04,000", "World")}},
        {"LF line ends", "7\n00:00:01,000 --> 00:00:02,000\nA\n\n",
         {entry(7, 0, "00:00:01,000", "00:00:02,000", "A")}},
        {"no empty line after the last text", std::string("1\n") + T1 + "\nLast",
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "Last")}},
        {"empty text appends nothing but keeps the rhythm", cue("1", T1, "") + cue("2", T2, "B"),
         {entry(2, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"text cut at its first CR", "1\n" + std::string(T1) + "\nA\rB\r\n\n", {entry(1, 0, "00:00:01,000", "00:00:02,500", "A")}},
        {"byte-order mark stops the index scan", "\xEF\xBB\xBF" + cue("5", T1, "\xD6\xD0"),
         {entry(0, 0, "00:00:01,000", "00:00:02,500", "\xD6\xD0")}},
        {"full stops give zero milliseconds", cue("1", "00:00:01.900 --> 00:00:02.900", "A"),
         {entry(1, 0, "00:00:01,000", "00:00:02,000", "A")}},
        {"text after the index number", cue("12 a", T1, "A"), {entry(12, 0, "00:00:01,000", "00:00:02,500", "A")}},
        {"an index line without a number keeps the previous index",
         cue("5", T1, "A") + cue("x", T2, "B") + cue("- ", T2, "C"),
         {entry(5, 0, "00:00:01,000", "00:00:02,500", "A"), entry(5, 0, "00:00:03,000", "00:00:04,000", "B"),
          entry(5, 0, "00:00:03,000", "00:00:04,000", "C")}},
        {"blank lines between cues are skipped", cue("1", T1, "A") + "\r\n \r\n\n" + cue("2", T2, "B"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A"), entry(2, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"an empty time line keeps both previous times", cue("1", T1, "A") + cue("2", "", "B"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A"), entry(2, 0, "00:00:01,000", "00:00:02,500", "B")}},
        {"a start word alone keeps the previous end", cue("1", T1, "A") + cue("2", "00:00:09,000", "B"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A"), entry(2, 0, "00:00:09,000", "00:00:02,500", "B")}},
        {"the arrow word is not examined", cue("1", "00:00:01,000 xx 00:00:02,000 tail", "A"),
         {entry(1, 0, "00:00:01,000", "00:00:02,000", "A")}},
        {"blanks and tabs around the words", cue("1", " \t00:00:01,000\t-->   00:00:02,000 ", "A"),
         {entry(1, 0, "00:00:01,000", "00:00:02,000", "A")}},
        {"a cue cut off after its time line is dropped", cue("1", T1, "A") + "2\n" + T2 + "\n",
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A")}},
        {"nothing after the first NUL is read", std::string("1\n") + T1 + "\nHel" + std::string(1, '\0') + "lo\n\n" + cue("2", T2, "B"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "Hel")}},
        {"empty text", "", {}},
        {"a single blank line", "\r\n", {}},
    };
    // The NUL case builds its zero byte with std::string(1, '\0'), because a literal converted
    // from const char* would end there.
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << c.name;
}

// A cue's text also ends where an index line and a time line follow without a blank: after "A2",
// the lines "2" and T2 start the next cue. The first text line is exempt and is taken as text
// whatever it looks like. In the last check the empty line is the text and "2" the separator, so
// T2 is read as an index and "B" as a time; the blank after it is an empty text, which appends
// nothing.
TEST(CueTextParserTest, FileCuesReadEveryTextLineUpToTheBlankLine)
{
    const Case cases[] = {
        {"two text lines, then the next cue in step",
         "1\n" + std::string(T1) + "\nA\nA2\n\n2\n" + T2 + "\nB\n\n",
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A\nA2"), entry(2, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"CR LF lines and a blank line of spaces", cue("1", T1, "A\r\nB\r\nC") + " \t\r\n" + cue("2", T2, "D"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A\nB\nC"), entry(2, 0, "00:00:03,000", "00:00:04,000", "D")}},
        {"a missing blank line before the next cue", "1\n" + std::string(T1) + "\nA\nA2\n2\n" + T2 + "\nB\n",
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A\nA2"), entry(2, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"a first text line that looks like a time line is text", cue("1", T1, T2) + cue("2", T2, "B"),
         {entry(1, 0, "00:00:01,000", "00:00:02,500", T2), entry(2, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"the last cue's lines run to the end", "1\n" + std::string(T1) + "\nA\nB",
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A\nB")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << c.name;

    // A cue without a text line swallows the next cue's index line as its separator.
    std::string noTextLine = "1\n" + std::string(T1) + "\n\n2\n" + T2 + "\nB\n\n3\n" + T2 + "\nC\n\n";
    // From there each text line lands on a time slot and each blank on a text slot.
    EXPECT_TRUE(parsed(noTextLine).empty());
}

TEST(CueTextParserTest, ServiceRepliesKeepTheFixedFourLineRhythm)
{
    // The pair form reads one text line: a second one is read as the separator, the blank
    // line after it becomes the next index line, and every later cue is read one line out
    // of step.
    std::string twoTextLines = "1,0\n" + std::string(T1) + "\nA\nA2\n\n2,0\n" + T2 + "\nB\n\n3\n" + T2 + "\nC\n\n";
    SubtitleList list = parsed(twoTextLines, CueIndexForm::Pair);
    // Lines in fours: "1,0", T1, "A", "A2"; then blank, "2,0", T2, "B"; then blank, "3", T2, "C".
    // The trailing blank starts a fourth group that never reaches a text.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], entry(1, 0, "00:00:01,000", "00:00:02,500", "A"));
    // The blank index line keeps index 1, and "2,0" is a single word, so it sets the start and
    // leaves the end at 2,500.
    EXPECT_EQ(list[1], entry(1, 0, "2,0", "00:00:02,500", T2)) << "the index line read as a time line";
    EXPECT_EQ(list[2], entry(1, 0, "3", "00:00:02,500", T2));
}

TEST(CueTextParserTest, PairFormReadsIndexAndStatus)
{
    // Unlike the index, the status does not carry over: "6" after "5,3" has status 0. The comma
    // must follow the number directly, so "2 ,3" loses its status while "1, 3" keeps it, and
    // without a leading number the status is not read at all.
    const Case cases[] = {
        {"index and status", "1,0\n" + std::string(T1) + "\nA\n\n2,3\r\n" + T2 + "\r\nB\r\n\r\n",
         {entry(1, 0, "00:00:01,000", "00:00:02,500", "A"), entry(2, 3, "00:00:03,000", "00:00:04,000", "B")}},
        {"one number leaves status 0", cue("4", T1, "A") + cue("5,3", T2, "B") + cue("6", T2, "C"),
         {entry(4, 0, "00:00:01,000", "00:00:02,500", "A"), entry(5, 3, "00:00:03,000", "00:00:04,000", "B"),
          entry(6, 0, "00:00:03,000", "00:00:04,000", "C")}},
        {"blank after the comma is skipped, before it is not", cue("1, 3", T1, "A") + cue("2 ,3", T2, "B"),
         {entry(1, 3, "00:00:01,000", "00:00:02,500", "A"), entry(2, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"no leading number: index kept, status 0", cue("8,3", T1, "A") + cue("x,3", T2, "B"),
         {entry(8, 3, "00:00:01,000", "00:00:02,500", "A"), entry(8, 0, "00:00:03,000", "00:00:04,000", "B")}},
        {"a blank line alone", "\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text, CueIndexForm::Pair), c.expected) << c.name;

    // The single form does not read a status.
    EXPECT_EQ(parsed(cue("5,3", T1, "A"))[0].status, 0);
}

TEST(CueTextParserTest, AppendsToWhatTheListHolds)
{
    // The earlier cue must survive, so a caller who wants only the new cues has to pass an empty
    // list.
    SubtitleList list{entry(9, 0, "", "", "kept")};
    ASSERT_TRUE(parseCueText(cue("1", T1, "A"), list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, "kept");
    EXPECT_EQ(list[1].text, "A");
}

namespace {

// Text that looks like cue files closely enough to reach every branch of the parser.
std::string randomCueLikeText(std::mt19937& random)
{
    // Whole lines, good and bad: numbers too large for a 32-bit int, signs, missing words, a lone
    // CR. The byte-order mark and the "1" are separate literals because a hex escape would
    // otherwise take the digit in.
    static const char* const pieces[] = {
        "1", "12", "-3", "+4", "1,3", "2, 0", "3 ,1", "x,2", "99999999999", "-99999999999999999999", "7 a",
        "00:00:01,000 --> 00:00:02,000", "01:02:03,045 --> 04:05:06,789", "00:00:01.500 --> 00:00:02.500",
        "100:00:00,000 --> 1:2:3,4", "00:00:05,000", "-1:-2:-3,-4 --> +1:+2:+3,+4", " \t01:02 -->\t03:04 extra words",
        "Hello", "\xD6\xD0\xCE\xC4", "a\rb", "text --> more", "\r", "", " ", "\xEF\xBB\xBF" "1", "--> -->", "\t\v\f",
    };
    std::string text;
    int lines = static_cast<int>(random() % 24);
    for (int i = 0; i < lines; ++i) {
        // About one line in eight is 0 to 5 random bytes instead, which can include NUL and line
        // ends.
        if (random() % 8 == 0) {
            for (int k = static_cast<int>(random() % 6); k > 0; --k)
                text += static_cast<char>(random() % 256);
        } else {
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        }
        // Lines are always separated, but the last one gets a line end only about half the time,
        // so texts cut off at the end occur too.
        if (i + 1 < lines || random() % 2)
            text += random() % 2 ? "\r\n" : "\n";
    }
    // The + 1 allows a NUL after the last byte and keeps the remainder defined when the text is
    // empty.
    if (random() % 16 == 0)
        text.insert(random() % (text.size() + 1), 1, '\0');
    return text;
}

} // namespace

TEST(CueTextParserTest, AgreesWithTheScanfReadingOnRandomText)
{
    // The fixed seed repeats the same 20000 texts on each run; each is read in both forms into
    // fresh lists.
    std::mt19937 random(1234);
    for (int n = 0; n < 20000; ++n) {
        std::string text = randomCueLikeText(random);
        for (CueIndexForm form : {CueIndexForm::Single, CueIndexForm::Pair}) {
            SubtitleList fast;
            SubtitleList reference;
            ASSERT_TRUE(parseCueText(text, fast, form));
            quillon::test::referenceParseCueText(text, reference, form);
            // Prints the text with its control bytes escaped, so a failing input can be copied
            // into a table above. The first mismatch ends the test.
            ASSERT_EQ(fast, reference) << testing::PrintToString(text) << " pair=" << (form == CueIndexForm::Pair);
        }
    }
}
