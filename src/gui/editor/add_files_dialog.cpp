/*
 * Collects pairs of media file and transcript for a batch, from dropped files or from the dialog's
 * pickers. The table itself holds the listed pairs, and the two line edits hold one pending pair
 * that is not listed yet. On OK, accept copies both into m_result, takes out pairs whose
 * transcript fails the line length check, and lets the user go back to the list. Only then does
 * the dialog close and pairs() have its final content.
 */
#include "gui/editor/add_files_dialog.h"

#include "gui/editor/editor_prompts.h"
#include "jobs/transcript_check.h"
#include "text/code_page.h"
#include "subtitle/save_target.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillon::editor {

namespace {

// Only marked for translation here, since no translator is installed during static initialisation;
// the pickers call tr() on it when they open.
const char* const kMediaFilter = QT_TRANSLATE_NOOP("quillon::editor::AddFilesDialog",
                                                   "音视频文件 (*.avi *.mp4 *.mkv *.mpg *.mpeg *.wmv *.mp3 *.wav);;所有文件 (*)");
const char* const kTranscriptFilter = QT_TRANSLATE_NOOP("quillon::editor::AddFilesDialog", "文本文件 (*.txt);;所有文件 (*)");

} // namespace

QString sameNamedTranscript(const QString& mediaPath)
{
    QFileInfo info(mediaPath);
    // Only the last suffix is replaced: "clip.part1.mp4" gives "clip.part1.txt". A name without a
    // suffix keeps its whole path and gets ".txt" appended.
    QString base = info.completeSuffix().isEmpty() ? mediaPath
                                                   : mediaPath.left(mediaPath.size() - info.suffix().size() - 1);
    return base + QStringLiteral(".txt");
}

// Classifies the paths first and pairs them afterwards, so the order in which files were dropped
// does not affect which transcript a media file finds by name.
DroppedFiles sortDroppedFiles(const QStringList& paths)
{
    DroppedFiles dropped;
    QStringList media, transcripts;
    for (const QString& path : paths) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        // Tested before the media case, which would otherwise accept a subtitle as any other
        // existing file. Only the first subtitle is kept.
        if (subtitle::hasSubtitleExtension(path.toStdString())) {
            if (dropped.subtitle.isEmpty())
                dropped.subtitle = path;
        } else if (suffix == QStringLiteral("txt")) {
            transcripts << path;
        } else if (QFileInfo(path).isFile()) {
            // Folders and paths that do not exist fall through and are ignored.
            media << path;
        }
    }
    if (!dropped.subtitle.isEmpty()) {
        // A subtitle ends the sorting, so transcripts and further media are disregarded. value(0)
        // gives an empty string when no media file was dropped.
        dropped.media = media.value(0);
        return dropped;
    }
    for (const QString& m : media) {
        const QString named = sameNamedTranscript(m);
        QString transcript;
        // Absolute paths are compared, so a relative and an absolute spelling of one file match.
        for (const QString& t : transcripts)
            if (QFileInfo(t).absoluteFilePath() == QFileInfo(named).absoluteFilePath())
                transcript = t;
        // Names may differ only when the choice is unambiguous: talk.mp4 dropped with notes.txt
        // makes a pair, but a second media file or transcript switches this rule off.
        if (transcript.isEmpty() && media.size() == 1 && transcripts.size() == 1)
            transcript = transcripts.first();
        // Last resort: a transcript on disk that was not dropped itself.
        if (transcript.isEmpty() && QFileInfo(named).isFile())
            transcript = named;
        if (transcript.isEmpty())
            dropped.unpaired << m;
        else
            dropped.pairs.append({m, transcript});
    }
    return dropped;
}

// Every widget gets a parent, so Qt deletes it with the dialog. Deleting stays disabled until a
// row is selected, and the selection signal keeps that state current.
AddFilesDialog::AddFilesDialog(EditorPrompts& prompts, QWidget* parent)
    : QDialog(parent)
    , m_prompts(prompts)
    , m_media(new QLineEdit(this))
    , m_transcript(new QLineEdit(this))
    , m_autoPair(new QCheckBox(tr("自动添加同名文本文件"), this))
    , m_delete(new QPushButton(tr("删除"), this))
    , m_list(new QTableWidget(0, 3, this))
{
    setWindowTitle(tr("添加文件"));
    auto* pickMediaButton = new QPushButton(tr("选择音视频"), this);
    auto* pickTranscriptButton = new QPushButton(tr("选择文本"), this);
    auto* addButton = new QPushButton(tr("添加"), this);
    m_delete->setEnabled(false);
    m_list->setHorizontalHeaderLabels({tr("序号"), tr("视频"), tr("文本")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells are read-only, so the listed paths change only through insertRow and removal.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->setVisible(false);
    m_list->setColumnWidth(0, 55);
    m_list->setColumnWidth(1, 280);
    m_list->setColumnWidth(2, 280);

    auto* grid = new QGridLayout;
    grid->addWidget(m_media, 0, 0);
    grid->addWidget(pickMediaButton, 0, 1);
    grid->addWidget(m_transcript, 1, 0);
    grid->addWidget(pickTranscriptButton, 1, 1);
    grid->addWidget(m_autoPair, 2, 0);
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addWidget(addButton);
    rowButtons->addWidget(m_delete);
    grid->addLayout(rowButtons, 2, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(680, 420);

    connect(pickMediaButton, &QPushButton::clicked, this, &AddFilesDialog::pickMedia);
    connect(pickTranscriptButton, &QPushButton::clicked, this, &AddFilesDialog::pickTranscript);
    connect(addButton, &QPushButton::clicked, this, &AddFilesDialog::addPendingPair);
    connect(m_delete, &QPushButton::clicked, this, &AddFilesDialog::deleteSelectedRow);
    connect(m_list, &QTableWidget::itemSelectionChanged, this,
            [this] { m_delete->setEnabled(!m_list->selectionModel()->selectedRows().isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &AddFilesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void AddFilesDialog::pickMedia()
{
    // With automatic pairing the chosen files go straight into the table, and the pending line
    // edits stay untouched.
    if (m_autoPair->isChecked()) {
        QStringList files = QFileDialog::getOpenFileNames(this, tr("选择音视频"), {}, tr(kMediaFilter));
        if (!files.isEmpty())
            addAutoPaired(files);
        return;
    }
    QString file = QFileDialog::getOpenFileName(this, tr("选择音视频"), {}, tr(kMediaFilter));
    if (!file.isEmpty())
        m_media->setText(file);
}

void AddFilesDialog::pickTranscript()
{
    QString file = QFileDialog::getOpenFileName(this, tr("选择文本"), {}, tr(kTranscriptFilter));
    if (!file.isEmpty())
        m_transcript->setText(file);
}

void AddFilesDialog::setPendingPair(const QString& mediaPath, const QString& transcriptPath)
{
    m_media->setText(mediaPath);
    m_transcript->setText(transcriptPath);
}

// Creates all three cells of the row. renumber and listedPairs dereference the items without a
// null check, so no row may be added to the table in another way.
void AddFilesDialog::insertRow(int row, const QString& media, const QString& transcript)
{
    m_list->insertRow(row);
    m_list->setItem(row, 0, new QTableWidgetItem);
    m_list->setItem(row, 1, new QTableWidgetItem(media));
    m_list->setItem(row, 2, new QTableWidgetItem(transcript));
    // An insertion in front shifts the rows below it, so all numbers are written again.
    renumber();
}

void AddFilesDialog::renumber()
{
    for (int r = 0; r < m_list->rowCount(); ++r)
        m_list->item(r, 0)->setText(QString::number(r + 1));
}

void AddFilesDialog::addAutoPaired(const QStringList& mediaPaths)
{
    // Counts only the rows inserted, which keeps the chosen order in front of the old rows. With X
    // listed, choosing a, b and c where b has no transcript gives a, c, X.
    int k = 0;
    for (const QString& media : mediaPaths) {
        QString transcript = sameNamedTranscript(media);
        if (!QFileInfo::exists(transcript)) {
            m_prompts.inform(this, tr("没有发现文本文件：") + transcript);
            continue;
        }
        insertRow(k++, media, transcript);
    }
}

void AddFilesDialog::addPendingPair()
{
    if (m_media->text().isEmpty() || m_transcript->text().isEmpty()) {
        m_prompts.inform(this, tr("请先选择音/视频和对应的文本!"));
        return;
    }
    insertRow(m_list->rowCount(), m_media->text(), m_transcript->text());
    // Clearing the fields also keeps accept from adding the same pair a second time as a pending
    // one.
    m_media->clear();
    m_transcript->clear();
}

void AddFilesDialog::deleteSelectedRow()
{
    auto rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        m_prompts.inform(this, tr("请先选择要删除的行!"));
        return;
    }
    // One row goes per call, even when several are selected.
    m_list->removeRow(rows.first().row());
    renumber();
    // Removing a row can change the selection, so the button's state is worked out again.
    m_delete->setEnabled(!m_list->selectionModel()->selectedRows().isEmpty());
}

QList<MediaTranscriptPair> AddFilesDialog::listedPairs() const
{
    QList<MediaTranscriptPair> out;
    for (int r = 0; r < m_list->rowCount(); ++r)
        out.append({m_list->item(r, 1)->text(), m_list->item(r, 2)->text()});
    return out;
}

void AddFilesDialog::accept()
{
    // Rebuilt from the table on each OK, so an earlier attempt that went back to the list leaves
    // nothing behind.
    m_result = listedPairs();
    // A pair picked but not added is meant to be generated too.
    if (!m_media->text().isEmpty() && !m_transcript->text().isEmpty())
        m_result.append({m_media->text(), m_transcript->text()});
    std::vector<std::string> tooLong;
    // erase returns the iterator after the removed pair, so only the other branch advances. The
    // check gets the path in the code page, while the report keeps it in UTF-8.
    for (auto it = m_result.begin(); it != m_result.end();) {
        if (!jobs::CheckTranscriptLines(text::utf8ToCodePage(it->second.toStdString()))) {
            tooLong.push_back(it->second.toStdString());
            it = m_result.erase(it);
        } else {
            ++it;
        }
    }
    // Confirming means going back: the dialog stays open and pairs() is empty. Declining goes on
    // without the overlong pairs, so three pairs with one overlong leave two, and the result may
    // even be empty.
    if (!tooLong.empty()) {
        QString text = QString::fromStdString(jobs::overlongLinesReport(tooLong)) + QString::fromUtf8(jobs::kOverlongLinesQuestion);
        if (m_prompts.confirm(this, text)) {
            m_result.clear();
            return; // back to the list, to fix the transcripts
        }
    }
    // The base version closes the dialog with the Accepted result; calling this class's own accept
    // here would recurse.
    QDialog::accept();
}

} // namespace quillon::editor
