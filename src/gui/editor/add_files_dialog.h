#pragma once
// "添加文件": the user pairs media files with their transcripts for a batch. Checks each
// transcript's line lengths before the batch starts.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quillon::editor {

class EditorPrompts;

using MediaTranscriptPair = QPair<QString, QString>;

// The transcript that goes with a media file when pairing by name: the same path with
// the extension ".txt" ("movie.mpeg" gives "movie.txt").
QString sameNamedTranscript(const QString& mediaPath);

// Files dropped on the window, sorted: a SubRip file (with the first media file) is
// opened; otherwise each media file goes with the dropped transcript (.txt) of the same
// name, else with the only dropped transcript when one media file came with one, else
// with its same-named transcript beside it. Media left without one are `unpaired`.
struct DroppedFiles {
    QString subtitle;
    QString media;
    QList<MediaTranscriptPair> pairs;
    QStringList unpaired;
};
DroppedFiles sortDroppedFiles(const QStringList& paths);

class AddFilesDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddFilesDialog(EditorPrompts& prompts, QWidget* parent = nullptr);

    // What OK leaves: the pairs to generate, in list order.
    const QList<MediaTranscriptPair>& pairs() const { return m_result; }
    QList<MediaTranscriptPair> listedPairs() const;

    // The buttons' work, callable without their file dialogs.
    void setPendingPair(const QString& mediaPath, const QString& transcriptPath);
    // With automatic pairing: lists each media file whose same-named transcript exists,
    // in front of the rows already listed; says which transcripts are missing.
    void addAutoPaired(const QStringList& mediaPaths);
    void addPendingPair();
    void deleteSelectedRow();
    QTableWidget* list() const { return m_list; }

public slots:
    void accept() override;

private:
    void pickMedia();
    void pickTranscript();
    void insertRow(int row, const QString& media, const QString& transcript);
    void renumber();

    EditorPrompts& m_prompts;
    QLineEdit* m_media;
    QLineEdit* m_transcript;
    QCheckBox* m_autoPair;
    QPushButton* m_delete;
    QTableWidget* m_list;
    QList<MediaTranscriptPair> m_result;
};

} // namespace quillon::editor
