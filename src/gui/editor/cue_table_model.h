#pragma once
// The grid's rows: one per cue of the document, with number, start, end, text and the
// reading speed. Edits typed into cells go into the document as one undo step each.

#include "subtitle/cue_document.h"
#include "subtitle/reading_speed.h"

#include <QAbstractTableModel>
#include <QSet>

namespace quillon::editor {

class CueTableModel : public QAbstractTableModel, private subtitle::CueDocumentObserver {
    Q_OBJECT
public:
    enum Column { NumberColumn, StartColumn, EndColumn, TextColumn, SpeedColumn, ColumnCount };

    static const QColor kFlaggedColour;      // a cue the service flagged
    static const QColor kFlaggedRetimedColour; // a flagged cue whose times were changed since
    static const QColor kTooFastColour;

    explicit CueTableModel(subtitle::CueDocument& document, QObject* parent = nullptr);
    ~CueTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Times are read as "%02d:%02d:%02d,%03d" with scanf's field widths, so "1:2:3" is
    // 01:02:03,000 and what cannot be read becomes 0; no order check is made.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    void setReadingSpeedLimits(const subtitle::ReadingSpeedLimits& limits);
    // A flagged cue whose times changed anywhere (grid or waveform) turns blue.
    void markRetimed(subtitle::CueId id);

private:
    void beforeInsert(size_t position) override;
    void afterInsert(size_t position) override;
    void beforeRemove(size_t position) override;
    void afterRemove(size_t position) override;
    void cueChanged(size_t position) override;
    void beforeReset() override;
    void afterReset() override;

    subtitle::CueDocument& m_document;
    subtitle::ReadingSpeedLimits m_limits;
    QSet<subtitle::CueId> m_retimed;
};

} // namespace quillon::editor
