// The save dialog's rule: chosen type × typed name × what is already there.

#include "subtitle/save_target.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillon::subtitle;
using quillon::test::TempDir;
using quillon::test::writeFileBytes;

namespace {

using Action = SavePlan::Action;
// Stands for no chosen type. The typed extension then decides, and a name without a subtitle
// extension gets .srt, as /d/notes becomes /d/notes.srt.
constexpr std::optional<SubtitleFormat> kAllFiles = std::nullopt;

// Words instead of enum values make a failed EXPECT_STREQ readable; whatever is neither Write nor
// AskToReplace reads as refuse.
const char* name(Action a)
{
    return a == Action::Write ? "write" : a == Action::AskToReplace ? "ask" : "refuse";
}

} // namespace

// Each row gives planSave a type, a typed name and a pretended disk state, then checks path,
// format and action. A trailing dot is absorbed (/d/talk. becomes /d/talk.srt), an unknown ending
// is kept (/d/talk.v2 becomes /d/talk.v2.ass), and a subtitle extension in capitals is recognised
// without changing the typed spelling.
TEST(SaveTargetTest, ChosenTypeTypedNameAndExistingFile)
{
    const struct {
        std::optional<SubtitleFormat> chosen;
        const char* typed;
        ExistingFile there; // at the planned path
        const char* path;
        SubtitleFormat format;
        Action action;
    } cases[] = {
        // The chosen type adds its extension to a name without a subtitle extension...
        {SubtitleFormat::Ass, "/d/talk", ExistingFile::Nothing, "/d/talk.ass", SubtitleFormat::Ass, Action::Write},
        {SubtitleFormat::WebVtt, "/d/talk", ExistingFile::Subtitle, "/d/talk.vtt", SubtitleFormat::WebVtt,
         Action::AskToReplace},
        {SubtitleFormat::SubRip, "/d/talk.", ExistingFile::Nothing, "/d/talk.srt", SubtitleFormat::SubRip, Action::Write},
        {SubtitleFormat::Ass, "/d/talk.v2", ExistingFile::Nothing, "/d/talk.v2.ass", SubtitleFormat::Ass, Action::Write},
        {kAllFiles, "/d/notes", ExistingFile::Nothing, "/d/notes.srt", SubtitleFormat::SubRip, Action::Write},
        // ... so a media name never receives subtitles, whatever the type.
        {SubtitleFormat::SubRip, "/d/blank2.mp4", ExistingFile::Nothing, "/d/blank2.mp4.srt", SubtitleFormat::SubRip,
         Action::Write},
        {kAllFiles, "/d/talk.mp4", ExistingFile::Nothing, "/d/talk.mp4.srt", SubtitleFormat::SubRip, Action::Write},
        {SubtitleFormat::Ass, "/d/talk.txt", ExistingFile::Nothing, "/d/talk.txt.ass", SubtitleFormat::Ass,
         Action::Write},
        // A typed subtitle extension wins over the chosen type.
        {SubtitleFormat::Ass, "/d/talk.srt", ExistingFile::Nothing, "/d/talk.srt", SubtitleFormat::SubRip,
         Action::Write},
        {SubtitleFormat::SubRip, "/d/talk.VTT", ExistingFile::Subtitle, "/d/talk.VTT", SubtitleFormat::WebVtt,
         Action::AskToReplace},
        {kAllFiles, "/d/talk.ass", ExistingFile::Nothing, "/d/talk.ass", SubtitleFormat::Ass, Action::Write},
        // Only a subtitle file is replaced, and only when the user says so.
        {SubtitleFormat::SubRip, "/d/talk.srt", ExistingFile::Media, "/d/talk.srt", SubtitleFormat::SubRip,
         Action::Refuse},
        {SubtitleFormat::SubRip, "/d/talk.srt", ExistingFile::Other, "/d/talk.srt", SubtitleFormat::SubRip,
         Action::Refuse},
        {SubtitleFormat::Ass, "/d/talk", ExistingFile::Folder, "/d/talk.ass", SubtitleFormat::Ass, Action::Refuse},
    };
    for (const auto& c : cases) {
        std::string looked;
        // The lookup gives the same answer for whatever path it receives, so the recorded path is
        // what proves that planSave asked about the file it plans to write. If it never asked, the
        // record stays empty and the comparison fails.
        SavePlan plan = planSave(c.chosen, c.typed, [&](const std::string& path) {
            looked = path;
            return c.there;
        });
        std::string row = std::string(c.typed) + " as " + (c.chosen ? subtitleFormatExtension(*c.chosen) : "*.*");
        EXPECT_EQ(plan.path, c.path) << row;
        EXPECT_EQ(looked, c.path) << row << ": looked at another path than the one written";
        EXPECT_EQ(plan.format, c.format) << row;
        EXPECT_STREQ(name(plan.action), name(c.action)) << row;
    }
}

TEST(SaveTargetTest, TellsWhatIsThereByNameAndByContent)
{
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    writeFileBytes(dir.file("talk.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n\r\n");
    // The length is given because the text holds NUL bytes that would end a C string. The literal
    // is split so that the 1 is not taken as another hex digit of the escape before it; the same
    // holds for the f of ftypisom below.
    writeFileBytes(dir.file("wide.srt"), std::string("\xFF\xFE" "1\0\r\0\n\0", 8));
    writeFileBytes(dir.file("empty.vtt"), "");
    writeFileBytes(dir.file("video.srt"), std::string("\0\0\0\x20" "ftypisom", 12)); // a video, renamed
    writeFileBytes(dir.file("talk.mp4"), "not really a video, but named so");
    writeFileBytes(dir.file("talk.txt"), "the transcript\n");
    std::filesystem::create_directory(dir.file("folder.ass"));

    // Content outranks a subtitle name for video.srt, while the name is enough to make talk.mp4
    // media. An empty .vtt still counts as a subtitle, and a missing parent folder reads as
    // nothing there, not as an error.
    const struct {
        const char* file;
        ExistingFile expected;
    } cases[] = {
        {"talk.srt", ExistingFile::Subtitle}, {"wide.srt", ExistingFile::Subtitle},
        {"empty.vtt", ExistingFile::Subtitle}, {"video.srt", ExistingFile::Media},
        {"talk.mp4", ExistingFile::Media},     {"talk.txt", ExistingFile::Other},
        {"folder.ass", ExistingFile::Folder},  {"missing.srt", ExistingFile::Nothing},
        {"missing/x.srt", ExistingFile::Nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(existingFileAt(dir.file(c.file)), c.expected) << c.file;

    // The whole rule on real files: ASS chosen beside an existing SubRip of the same name.
    SavePlan plan = planSave(SubtitleFormat::Ass, dir.file("talk"));
    // The existing talk.srt does not matter, since the planned talk.ass is free, so there is
    // nothing to ask.
    EXPECT_EQ(plan.path, dir.file("talk.ass"));
    EXPECT_EQ(plan.action, Action::Write);
    EXPECT_EQ(planSave(SubtitleFormat::SubRip, dir.file("video.srt")).action, Action::Refuse);
    // The existing talk.mp4 is left alone because the plan moves to a new name beside it.
    EXPECT_EQ(planSave(kAllFiles, dir.file("talk.mp4")).path, dir.file("talk.mp4.srt"));
}
