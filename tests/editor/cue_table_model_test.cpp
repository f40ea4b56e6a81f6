/*
 * Checks that the cue table stays a live view of a cue document and turns typed text into undoable
 * edits. Changes go both ways: some tests edit the document and read the cells, others write
 * through setData or a real grid and read the document. Qt's model tester listens all the while
 * and stops the run when the model breaks the item model rules. Each test starts from the same
 * three cues, and some then load their own.
 */
#include "gui/editor/cue_table_model.h"

#include "gui/editor/cue_grid_view.h"

#include "editor_test_support.h"
#include "text/code_page.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QLineEdit>
#include <QTest>

using namespace quillon;
using editor::CueTableModel;
using test::cueMs;

namespace {

// The members are declared in the order they depend on each other: document, model over it, tester
// over the model. They are destroyed in reverse, so the model never outlives its document.
class CueTableModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::editorApp();
        ASSERT_TRUE(text::setCodePage("UTF-8"));
        // The last argument of the second cue is its status. The value 3 makes row 1 the flagged
        // one; the others keep the default.
        m_doc.reset({cueMs(1, 1000, 2000, "one"), cueMs(2, 3000, 4000, "flagged", 3), cueMs(3, 5000, 6000, "three")});
    }
    QVariant cell(int row, int column, int role = Qt::DisplayRole)
    {
        return m_model.data(m_model.index(row, column), role);
    }
    subtitle::CueDocument m_doc;
    CueTableModel m_model {m_doc};
    QAbstractItemModelTester m_tester {&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

} // namespace

// Row counts and times are checked only after a chain of edits, so an error in any one of them
// shows up in the end.
TEST_F(CueTableModelTest, RowsFollowEveryKindOfDocumentEditAndUndo)
{
    EXPECT_EQ(m_model.rowCount(), 3);
    EXPECT_EQ(cell(1, CueTableModel::StartColumn).toString(), "00:00:03,000");
    // The split gives four rows and the insert at the end a fifth. Removing row 1 drops the second
    // half of "one", and the merge joins the first half with "flagged". That leaves three rows,
    // the first ending at 4000 ms.
    m_doc.splitCue(0, 1, subtitle::fromMilliseconds(1500));
    m_doc.insertCue(4, cueMs(9, 7000, 8000, "new"));
    m_doc.removeCue(1);
    m_doc.mergeWithNext(0);
    EXPECT_EQ(m_model.rowCount(), 3);
    EXPECT_EQ(cell(0, CueTableModel::EndColumn).toString(), "00:00:04,000");
    // undo() returns false once no step is left. The three cues are still there afterwards, so
    // loading them with reset is not itself a step.
    while (m_doc.undo()) {
    }
    EXPECT_EQ(m_model.rowCount(), 3);
    EXPECT_EQ(cell(0, CueTableModel::TextColumn).toString(), "one");
    m_doc.reset({});
    EXPECT_EQ(m_model.rowCount(), 0);
}

// Odd input is stored as far as it can be read, never refused, and text is brought into the
// one-line form of the grid.
TEST_F(CueTableModelTest, TypedTimesAreReadWithTheFieldWidthsAndEachEditIsOneUndoStep)
{
    // Each field takes a limited number of digits. "100" fills the hours with 10, and the digit
    // left over stops the reading, so the rest stays zero. ",5" is 5 ms and not half a second, and
    // a point instead of the comma loses the milliseconds.
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"1:2:3", "01:02:03,000"},
        {"abc", "00:00:00,000"},
        {"00:00:01,5", "00:00:01,005"},
        {"100:00:00,000", "10:00:00,000"},
        {"00:01:02.500", "00:01:02,000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(m_model.setData(m_model.index(0, CueTableModel::StartColumn), QString(c.typed)));
        EXPECT_EQ(cell(0, CueTableModel::StartColumn).toString(), c.stored);
    }
    // An end before the start is stored as typed.
    ASSERT_TRUE(m_model.setData(m_model.index(2, CueTableModel::EndColumn), QString("00:00:01,000")));
    EXPECT_EQ(m_doc.entry(2).end, subtitle::fromMilliseconds(1000));
    // The time edits above have already left steps, so the test compares with this count instead
    // of a fixed number.
    size_t steps = m_doc.undoCount();
    ASSERT_TRUE(m_model.setData(m_model.index(2, CueTableModel::TextColumn), QString("two\nlines")));
    EXPECT_EQ(m_doc.entry(2).text, "two lines") << "the grid edits one line";
    EXPECT_EQ(m_doc.undoCount(), steps + 1);
    m_doc.undo();
    EXPECT_EQ(m_doc.entry(2).text, "three");
    // A cue's lines show with "|" between them, and "|" typed starts a new line.
    ASSERT_TRUE(m_model.setData(m_model.index(2, CueTableModel::TextColumn), QString("first |second||")));
    EXPECT_EQ(m_doc.entry(2).text, "first\nsecond");
    EXPECT_EQ(cell(2, CueTableModel::TextColumn).toString(), "first | second");
    m_doc.undo();

    // The number column has to be closed in both places, since setData can be called without
    // asking the flags first.
    EXPECT_FALSE(m_model.flags(m_model.index(0, CueTableModel::NumberColumn)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m_model.flags(m_model.index(0, CueTableModel::TextColumn)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m_model.setData(m_model.index(0, CueTableModel::NumberColumn), QString("5")));
}

TEST_F(CueTableModelTest, FlaggedCuesAreRedAndTurnBlueOnlyWhenRetimed)
{
    auto colour = [&](int column) { return cell(1, column, Qt::ForegroundRole).value<QBrush>().color(); };
    // An unflagged cue gives an invalid value, which leaves the view its normal text colour.
    EXPECT_FALSE(cell(0, CueTableModel::TextColumn, Qt::ForegroundRole).isValid());
    EXPECT_EQ(colour(CueTableModel::TextColumn), CueTableModel::kFlaggedColour);
    m_model.setData(m_model.index(1, CueTableModel::TextColumn), QString("new text"));
    EXPECT_EQ(colour(CueTableModel::StartColumn), CueTableModel::kFlaggedColour) << "a text edit keeps it red";
    // A change of the end time alone is enough, and the new colour covers the start, end and text
    // cells.
    m_model.setData(m_model.index(1, CueTableModel::EndColumn), QString("00:00:04,500"));
    for (int column : {1, 2, 3})
        EXPECT_EQ(colour(column), CueTableModel::kFlaggedRetimedColour);
    EXPECT_EQ(m_doc.entry(1).status, 3) << "the mark is for display only";
}

TEST_F(CueTableModelTest, ReadingSpeedWarnsPerScript)
{
    // 6 Chinese characters in 0.375 s is 16/s: over the Chinese limit of 15.
    // 18 Latin letters in 1 s is under the Latin limit of 20.
    // A line break is no character either.
    m_doc.reset({cueMs(1, 0, 375, "一二三\n四五六"), cueMs(2, 1000, 2000, "abcdefghi jklmnopqr"), cueMs(3, 3000, 3000, "x")});
    auto warned = [&](int row) { return cell(row, CueTableModel::SpeedColumn, Qt::BackgroundRole).isValid(); };
    EXPECT_EQ(cell(0, CueTableModel::SpeedColumn).toString(), "16.0");
    EXPECT_TRUE(warned(0));
    EXPECT_EQ(cell(1, CueTableModel::SpeedColumn).toString(), "18.0");
    EXPECT_FALSE(warned(1));
    EXPECT_TRUE(warned(2)) << "text shown for no time cannot be read";
    // With the first limit raised to 17 the 16.0 of row 0 passes, without any change to the cue.
    m_model.setReadingSpeedLimits({17.0, 20.0});
    EXPECT_FALSE(warned(0));
}

// Works with real key events on a visible grid, as the edit passes through the view and its
// delegate before it reaches the model.
TEST_F(CueTableModelTest, TheGridEditsTheTextOnEnterAndOnTypingAndOneEditIsOneUndoStep)
{
    editor::CueGridView grid;
    grid.setModel(&m_model);
    grid.resize(600, 300);
    grid.show();
    QApplication::setActiveWindow(&grid);
    // Key presses depend on focus, so the test cannot go on until the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
    // Closed editors can remain as hidden children until Qt deletes them, so only a visible one
    // counts as open.
    auto openEditor = [&]() -> QLineEdit* {
        for (QLineEdit* e : grid.findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    };

    // Key_unknown stands for starting the edit by typing. There the text replaces the old one,
    // while Enter and F2 keep it.
    struct Case {
        const char* how;
        int column;   // where the cursor is
        Qt::Key key;  // what starts the edit
        QString typed;
        QString expected;
    } cases[] = {
        {"Enter on the number edits the text", CueTableModel::NumberColumn, Qt::Key_Return, " more", "one more"},
        {"F2 on the reading speed edits the text", CueTableModel::SpeedColumn, Qt::Key_F2, "!", "one!"},
        {"typing on the number replaces the text", CueTableModel::NumberColumn, Qt::Key_unknown, "new", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Puts back the text and empties the undo history, so each case can expect exactly one
        // step.
        m_doc.reset({cueMs(1, 1000, 2000, "one")});
        grid.setCurrentIndex(m_model.index(0, c.column));
        QString typed = c.typed;
        if (c.key != Qt::Key_unknown) {
            QTest::keyClick(&grid, c.key);
        } else {
            // The first key reaches the grid; the editor it opens has the focus after.
            QTest::keyClick(&grid, typed.front().toLatin1());
            typed.remove(0, 1);
        }
        QLineEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr) << "an editor is open";
        // Moves the cursor behind the existing text and drops any selection, so that what is typed
        // is added to "one".
        if (c.key != Qt::Key_unknown)
            QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits on its next turn
        // Carries out the pending deletion of the closed editor now, before the next case looks
        // for one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QString::fromStdString(m_doc.entry(0).text), c.expected);
        EXPECT_EQ(grid.currentIndex().column(), CueTableModel::TextColumn);
        EXPECT_EQ(m_doc.undoCount(), 1u);
    }
}
