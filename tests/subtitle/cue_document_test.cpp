/*
 * Drives a CueDocument through edits, gestures, undo and redo, and checks that its history stays
 * exact. Documents are compared as SubRip text, while ids, undo counts and the modified flag are
 * checked directly. An observer logs the notifications and checks their positions against the list
 * as it stands at that moment. The fixed scenarios pin single rules; a long random run then
 * compares the document with a second one that replays only the edits still in force.
 */
#include "subtitle/cue_document.h"

#include "subtitle/subrip.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace quillon::subtitle;
using quillon::test::makeCue;

namespace {

// The tiny addition lifts a quotient that floating point may leave just below a whole millisecond,
// so a conversion that cuts off fractions cannot lose one.
TimeCode ms(int milliseconds)
{
    return TimeCode::fromSeconds(milliseconds / 1000.0 + 0.0000001);
}

SubtitleList threeCues()
{
    return {makeCue(1, ms(1000), ms(2000), "one"), makeCue(2, ms(3000), ms(4000), "two"),
            makeCue(3, ms(5000), ms(6000), "three")};
}

// Only the entry is written, not the cue's id, so two documents built separately can compare equal
// although their ids may differ.
std::string asSubRip(const CueDocument& doc)
{
    std::string out;
    for (const Cue& c : doc.cues())
        appendSubRipCue(out, c.entry);
    return out;
}

// Records what observers see, and checks that positions stay within the list.
struct Recorder : CueDocumentObserver {
    // Registers itself for its whole lifetime and keeps a reference, so the document must be
    // declared before the recorder; locals are destroyed in reverse order.
    explicit Recorder(CueDocument& d) : doc(d) { doc.addObserver(this); }
    ~Recorder() override { doc.removeObserver(this); }
    // Called before the change, so an insert may name the position just past the end, while a
    // removal must name a cue that still exists.
    void beforeInsert(size_t p) override { EXPECT_LE(p, doc.size()); log += "+" + std::to_string(p); }
    void beforeRemove(size_t p) override { EXPECT_LT(p, doc.size()); log += "-" + std::to_string(p); }
    void cueChanged(size_t p) override { EXPECT_LT(p, doc.size()); log += "~" + std::to_string(p); }
    void historyChanged() override { ++history; }
    CueDocument& doc;
    std::string log;
    int history = 0;
};

} // namespace

TEST(CueDocumentTest, IdsStayWithTheirCuesThroughInsertsRemovalsAndUndo)
{
    CueDocument doc;
    doc.reset(threeCues());
    CueId idTwo = doc.cue(1).id;
    // The insert at the front moves "two" from position 1 to 2. Zero is the id returned for a
    // refused insert, so a real cue never has it.
    CueId inserted = doc.insertCue(0, makeCue(0, ms(0), ms(500), "zero"));
    ASSERT_NE(inserted, 0u);
    EXPECT_EQ(doc.positionOf(idTwo), 2u);
    ASSERT_TRUE(doc.removeCue(1)); // "one"
    EXPECT_EQ(doc.positionOf(idTwo), 1u);
    // The first undo brings back "one", the second takes out "zero", which leaves "two" at
    // position 1 again.
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(doc.positionOf(inserted), std::nullopt);
    EXPECT_EQ(doc.positionOf(idTwo), 1u);
    ASSERT_TRUE(doc.redo());
    EXPECT_EQ(doc.positionOf(inserted), 0u) << "redo brings back the same cue, not a copy";
    std::set<CueId> ids;
    for (const Cue& c : doc.cues())
        ids.insert(c.id);
    // A set drops duplicates, so equal sizes mean that no two cues share an id.
    EXPECT_EQ(ids.size(), doc.size());
}

TEST(CueDocumentTest, AGestureIsOneStepAndADragKeepsOnlyItsEnds)
{
    CueDocument doc;
    doc.reset(threeCues());
    Recorder rec(doc);
    const std::string before = asSubRip(doc);
    doc.beginGesture();
    // Two hundred changes, of which only the last counts: 3000 + 200 * 10 puts the start at 5000
    // ms.
    for (int i = 1; i <= 200; ++i)
        doc.setTimes(1, ms(3000 + i * 10), ms(4000 + i * 10));
    EXPECT_FALSE(doc.canUndo()) << "no undo in the middle of a drag";
    doc.endGesture();
    EXPECT_EQ(doc.undoCount(), 1u);
    EXPECT_EQ(doc.entry(1).start, ms(5000));
    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(asSubRip(doc), before);
    EXPECT_FALSE(doc.isModified());

    // A drag that ends where it began leaves no step behind.
    doc.beginGesture();
    // The start goes from 1000 to 1100 and back. Because the gesture compares its ends, it records
    // nothing, and the drag undone above can still be redone.
    doc.setTimes(0, ms(1100), ms(2000));
    doc.setTimes(0, ms(1000), ms(2000));
    doc.endGesture();
    EXPECT_EQ(doc.undoCount(), 0u);
    EXPECT_TRUE(doc.canRedo()) << "and does not throw the redo away either";
}

TEST(CueDocumentTest, SplitAndMergeAreSingleStepsThatUndoExactly)
{
    // Cue text is handled in the current code page, so it must be UTF-8 before the Chinese cues
    // are merged.
    quillon::text::setCodePage("UTF-8");
    CueDocument doc;
    doc.reset({makeCue(7, ms(1000), ms(3000), "hello world"), makeCue(8, ms(4000), ms(5000), "你好"),
               makeCue(9, ms(5000), ms(6000), "世界")});
    const std::string before = asSubRip(doc);
    Recorder rec(doc);

    EXPECT_FALSE(doc.splitCue(0, 5, ms(1000))) << "a cut on the start is refused";
    EXPECT_FALSE(doc.splitCue(0, 5, ms(3000))) << "a cut on the end is refused";
    // Byte 5 is the blank after "hello"; it is dropped at the cut, so the second half starts with
    // "world".
    ASSERT_TRUE(doc.splitCue(0, 5, ms(2000)));
    ASSERT_EQ(doc.size(), 4u);
    EXPECT_EQ(doc.entry(0).text, "hello");
    EXPECT_EQ(doc.entry(0).end, ms(2000));
    EXPECT_EQ(doc.entry(1).text, "world");
    EXPECT_EQ(doc.entry(1).start, ms(2000));
    EXPECT_EQ(doc.entry(1).end, ms(3000));
    // The new cue takes the number after its first half, 7 + 1. The next cue is also 8: duplicates
    // may stand while editing, and numberedForSaving sorts them out.
    EXPECT_EQ(doc.entry(1).index, 8);
    // The first half is shortened before the second is inserted, so observers see a change at 0
    // and then an insert at 1.
    EXPECT_EQ(rec.log, "~0+1");
    EXPECT_EQ(doc.undoCount(), 1u);

    // Merging puts back the blank that the split dropped. The list is three cues long again, so
    // position 1 below is the first Chinese cue.
    ASSERT_TRUE(doc.mergeWithNext(0));
    EXPECT_EQ(doc.entry(0).text, "hello world");
    ASSERT_TRUE(doc.mergeWithNext(1));
    EXPECT_EQ(doc.entry(1).text, "你好世界") << "no blank between two CJK characters";
    EXPECT_EQ(doc.entry(1).start, ms(4000));
    EXPECT_EQ(doc.entry(1).end, ms(6000));
    EXPECT_FALSE(doc.mergeWithNext(1)) << "the last cue has nothing to merge with";
    EXPECT_EQ(doc.undoCount(), 3u);
    // Undo returns false once the history is empty, which ends the loop after the split and both
    // merges are taken back.
    while (doc.undo()) {
    }
    EXPECT_EQ(asSubRip(doc), before);
    EXPECT_FALSE(doc.isModified());
}

TEST(CueDocumentTest, ModifiedFollowsTheHistoryIncludingALostSavePoint)
{
    CueDocument doc;
    doc.reset(threeCues());
    EXPECT_FALSE(doc.isModified());
    doc.setText(0, "a");
    EXPECT_TRUE(doc.isModified());
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());
    doc.undo();
    EXPECT_TRUE(doc.isModified());
    doc.redo();
    EXPECT_FALSE(doc.isModified());
    doc.undo();
    // An edit after an undo discards the redo steps, and the saved state was reachable only
    // through them.
    doc.setText(1, "b"); // the saved state is now unreachable
    EXPECT_TRUE(doc.isModified());
    doc.undo();
    EXPECT_TRUE(doc.isModified()) << "back before the save, but the save was of text 'a'";

    // With five steps kept, the sixth edit pushes out the oldest one. Undoing everything then
    // stops at "x0", one edit after the save.
    doc.setUndoLimit(5);
    doc.markSaved();
    for (int i = 0; i < 6; ++i)
        doc.setText(2, "x" + std::to_string(i));
    EXPECT_EQ(doc.undoCount(), 5u);
    while (doc.undo()) {
    }
    EXPECT_TRUE(doc.isModified()) << "the saved state fell off the end of the history";
}

TEST(CueDocumentTest, OutOfRangeEditsChangeNothing)
{
    CueDocument doc;
    doc.reset(threeCues());
    // With three cues, position 3 is still a valid place to insert but no longer a cue to edit, so
    // the insert is tried at 4. The merge fails already at 2, as the last cue has no successor.
    EXPECT_EQ(doc.insertCue(4, {}), 0u);
    EXPECT_FALSE(doc.removeCue(3));
    EXPECT_FALSE(doc.setText(3, "x"));
    EXPECT_FALSE(doc.splitCue(3, 0, ms(1)));
    EXPECT_FALSE(doc.mergeWithNext(2));
    EXPECT_EQ(doc.undoCount(), 0u);
    EXPECT_FALSE(doc.undo());
    EXPECT_FALSE(doc.redo());
}

// The history's one promise: whatever mix of edits, undos and redos, the document ends
// as if only the edits still in force had been made, in order.
TEST(CueDocumentTest, RandomEditsUndosAndRedosEqualReplayingTheKeptEdits)
{
    // The numbers change meaning with the kind. For an insert, a change of times and a drag, a is
    // the start in milliseconds and b the length; for a split, a is the time of the cut and b the
    // byte offset in the text. Removal and merge use the position alone.
    struct Edit {
        int kind;
        size_t position;
        int a, b;
        std::string text;
    };
    // Results are ignored here; the caller learns from the history whether an edit took effect.
    // The same function serves the document and its replay, so both get identical calls.
    auto applyEdit = [](CueDocument& doc, const Edit& e) {
        switch (e.kind) {
        case 0: doc.insertCue(e.position, makeCue(e.a, ms(e.a), ms(e.a + e.b), e.text)); break;
        case 1: doc.removeCue(e.position); break;
        case 2: doc.setTimes(e.position, ms(e.a), ms(e.a + e.b)); break;
        case 3: doc.setText(e.position, e.text); break;
        case 4: doc.splitCue(e.position, static_cast<size_t>(e.b), ms(e.a)); break;
        case 5: doc.mergeWithNext(e.position); break;
        case 6: // a drag: many changes, one step
            doc.beginGesture();
            for (int i = 0; i < 5; ++i)
                doc.setTimes(e.position, ms(e.a + i), ms(e.a + e.b + i));
            doc.endGesture();
            break;
        }
    };

    SubtitleList initial;
    for (int i = 0; i < 40; ++i)
        initial.push_back(makeCue(i + 1, ms(i * 2000), ms(i * 2000 + 1500), "cue " + std::to_string(i)));
    CueDocument doc;
    doc.reset(initial);
    // A fixed seed makes the run repeatable, so a failure comes back with the same edits.
    std::mt19937 rng(12345);
    std::vector<Edit> kept;
    std::vector<Edit> undone;
    for (int n = 0; n < 10000; ++n) {
        int action = static_cast<int>(rng() % 10);
        // kept and undone mirror the document's undo and redo steps, one edit for each step. An
        // undo moves the last kept edit over, a redo moves it back.
        if (action < 2 && doc.canUndo()) {
            ASSERT_TRUE(doc.undo());
            undone.push_back(kept.back());
            kept.pop_back();
            continue;
        }
        if (action < 3 && doc.canRedo()) {
            ASSERT_TRUE(doc.redo());
            kept.push_back(undone.back());
            undone.pop_back();
            continue;
        }
        Edit e;
        e.kind = static_cast<int>(rng() % 7);
        // An empty list allows only an insert. This also keeps the limit below at 1 or more, so
        // the remainder never divides by zero.
        if (doc.empty())
            e.kind = 0;
        size_t limit = e.kind == 0 ? doc.size() + 1 : doc.size();
        e.position = rng() % limit;
        e.a = static_cast<int>(rng() % 100000);
        e.b = static_cast<int>(rng() % 3000) + 1;
        e.text = "t" + std::to_string(rng() % 1000) + " " + std::to_string(n);
        if (e.kind == 4) {
            const SubtitleEntry& c = doc.entry(e.position);
            // Adding 0.5 before the cast rounds to the nearest millisecond instead of cutting off.
            int startMs = static_cast<int>(c.start.toSeconds() * 1000 + 0.5);
            int endMs = static_cast<int>(c.end.toSeconds() * 1000 + 0.5);
            // Picks a cut strictly inside the cue: from 1000 to 1003 ms it gives 1001 or 1002. A
            // cue of 2 ms or less gets a cut on its start, which is refused.
            e.a = endMs - startMs > 2 ? startMs + 1 + static_cast<int>(rng() % (endMs - startMs - 1)) : startMs;
            e.b = static_cast<int>(rng() % 8);
        }
        size_t before = doc.undoCount();
        bool redoable = doc.canRedo();
        applyEdit(doc, e);
        // Refused edits and edits without effect add no step and leave the redo alone. They must
        // stay out of kept, or the next undo would pop the wrong edit.
        if (doc.undoCount() != before || (redoable && !doc.canRedo())) {
            kept.push_back(e);
            undone.clear();
        }
    }
    // Beyond the limit the document forgets its oldest steps, and kept would no longer match its
    // history one to one.
    ASSERT_LE(kept.size(), CueDocument::kDefaultUndoLimit);

    CueDocument replay;
    replay.reset(initial);
    for (const Edit& e : kept)
        applyEdit(replay, e);
    EXPECT_EQ(asSubRip(doc), asSubRip(replay));
    EXPECT_EQ(replay.undoCount(), kept.size());

    CueDocument fresh;
    fresh.reset(initial);
    while (doc.undo()) {
    }
    EXPECT_EQ(asSubRip(doc), asSubRip(fresh)) << "every step undoes back to the start";
}

TEST(CueDocumentTest, SavingRenumbersOnlyWhenTheNumbersNoLongerRise)
{
    // Numbers with gaps, 3 and 9, still rise and are left alone. The repeated 2 below breaks the
    // rise, so the third cue becomes 3.
    SubtitleList rising{makeCue(3, ms(0), ms(1), "a"), makeCue(9, ms(2), ms(3), "b")};
    EXPECT_EQ(numberedForSaving(rising), rising);
    SubtitleList repeated{makeCue(1, ms(0), ms(1), "a"), makeCue(2, ms(2), ms(3), "b"), makeCue(2, ms(4), ms(5), "c")};
    SubtitleList numbered = numberedForSaving(repeated);
    EXPECT_EQ(numbered[2].index, 3);
    EXPECT_EQ(numbered[2].text, "c");
}
