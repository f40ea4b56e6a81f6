/*
 * Presents the cue document to Qt's item views and turns cell edits into calls on the document. No
 * rows are copied: data() reads the document each time, so the observer methods must announce each
 * insertion, removal or reset through Qt's begin and end calls around the change. setData() emits
 * nothing itself; views learn of changed cells through cueChanged(). m_retimed holds cue ids
 * rather than rows, so the marks stay with their cues when rows move.
 */
#include "gui/editor/cue_table_model.h"

#include "text/code_page.h"

#include <QBrush>
#include <QColor>

namespace quillon::editor {

using subtitle::TimeCode;

const QColor CueTableModel::kFlaggedColour(255, 0, 0);
const QColor CueTableModel::kFlaggedRetimedColour(0, 0, 255);
const QColor CueTableModel::kTooFastColour(255, 200, 120);

namespace {

QString fromCodePage(const std::string& text)
{
    return QString::fromStdString(text::codePageToUtf8(text));
}

// Cue text is held in the code page and QString converts by way of UTF-8, so this and
// fromCodePage() stand at each crossing between cells and document.
std::string toCodePage(const QString& text)
{
    return text::utf8ToCodePage(text.toStdString());
}

} // namespace

CueTableModel::CueTableModel(subtitle::CueDocument& document, QObject* parent)
    : QAbstractTableModel(parent)
    , m_document(document)
{
    // The destructor takes this registration back, so the document has to outlive the model.
    m_document.addObserver(this);
}

CueTableModel::~CueTableModel()
{
    m_document.removeObserver(this);
}

int CueTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_document.size());
}

int CueTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CueTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const subtitle::Cue& cue = m_document.cue(static_cast<size_t>(index.row()));
    const subtitle::SubtitleEntry& e = cue.entry;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case NumberColumn: return QString::number(e.index);
        case StartColumn: return QString::fromStdString(e.start.toSubRipText());
        case EndColumn: return QString::fromStdString(e.end.toSubRipText());
        // A cue of several lines shows them on one row, " | " between them.
        case TextColumn: return fromCodePage(e.text).replace(QLatin1Char('\n'), QLatin1String(" | "));
        case SpeedColumn: {
            auto speed = subtitle::readingSpeed(e);
            // Without a speed from readingSpeed() the cell shows a dash rather than a number.
            return speed ? QString::number(speed->charactersPerSecond, 'f', 1) : tr("—");
        }
        }
        break;
    case Qt::ForegroundRole:
        // Start, end and text follow one another in the Column enum, so the range test covers
        // these three; a new column put between them would be coloured and, in flags(), editable
        // too.
        if (index.column() >= StartColumn && index.column() <= TextColumn && e.status == subtitle::kFlaggedCueStatus)
            return QBrush(m_retimed.contains(cue.id) ? kFlaggedRetimedColour : kFlaggedColour);
        break;
    case Qt::BackgroundRole:
        if (index.column() == SpeedColumn && subtitle::tooFastToRead(e, m_limits))
            return QBrush(kTooFastColour);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() != TextColumn)
            return int(Qt::AlignCenter);
        break;
    case Qt::ToolTipRole:
        if (index.column() == SpeedColumn)
            return tr("字/秒（上限：中文 %1，其他 %2）").arg(m_limits.wideScript).arg(m_limits.otherScript);
        break;
    }
    return {};
}

QVariant CueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NumberColumn: return tr("序号");
    case StartColumn: return tr("开始时间");
    case EndColumn: return tr("结束时间");
    case TextColumn: return tr("文本内容");
    case SpeedColumn: return tr("字/秒");
    }
    return {};
}

Qt::ItemFlags CueTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() >= StartColumn && index.column() <= TextColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

bool CueTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount())
        return false;
    auto row = static_cast<size_t>(index.row());
    const subtitle::Cue& cue = m_document.cue(row);
    QString text = value.toString();
    switch (index.column()) {
    case StartColumn:
    case EndColumn: {
        // Just the edited side is parsed; the other is passed on from the document unchanged,
        // since setTimes takes both.
        TimeCode t = TimeCode::parse(toCodePage(text));
        TimeCode start = index.column() == StartColumn ? t : cue.entry.start;
        TimeCode end = index.column() == EndColumn ? t : cue.entry.end;
        // The mark is set before setTimes, so that it is in place when the changed row is painted
        // again.
        if (cue.entry.status == subtitle::kFlaggedCueStatus)
            m_retimed.insert(cue.id);
        return m_document.setTimes(row, start, end);
    }
    case TextColumn: {
        // The grid edits one line; "|" separates the cue's lines.
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        if (text.contains(QLatin1Char('|'))) {
            // Pieces are trimmed and empty ones dropped, which undoes the " | " of the display:
            // "one | | two" becomes two lines, "one" and "two".
            QStringList lines = text.split(QLatin1Char('|'));
            for (QString& line : lines)
                line = line.trimmed();
            lines.removeAll(QString());
            text = lines.join(QLatin1Char('\n'));
        }
        return m_document.setText(row, toCodePage(text));
    }
    }
    return false;
}

void CueTableModel::setReadingSpeedLimits(const subtitle::ReadingSpeedLimits& limits)
{
    m_limits = limits;
    // An empty table has no last row to name in the signal, hence the check. The limits affect
    // painting by way of the background of the speed column, so the signal is confined to that.
    if (rowCount() > 0)
        emit dataChanged(index(0, SpeedColumn), index(rowCount() - 1, SpeedColumn), {Qt::BackgroundRole});
}

void CueTableModel::markRetimed(subtitle::CueId id)
{
    // The id may belong to a cue removed since, which then has no position. Cues that are not
    // flagged or are already marked need no repaint either.
    auto pos = m_document.positionOf(id);
    if (!pos || m_document.entry(*pos).status != subtitle::kFlaggedCueStatus || m_retimed.contains(id))
        return;
    m_retimed.insert(id);
    int row = static_cast<int>(*pos);
    emit dataChanged(index(row, StartColumn), index(row, TextColumn), {Qt::ForegroundRole});
}

void CueTableModel::beforeInsert(size_t position)
{
    // First and last are the same because the document reports one cue at a time. This has to run
    // before the cue goes in, as rowCount() reads the live document.
    beginInsertRows({}, static_cast<int>(position), static_cast<int>(position));
}

void CueTableModel::afterInsert(size_t)
{
    endInsertRows();
}

void CueTableModel::beforeRemove(size_t position)
{
    beginRemoveRows({}, static_cast<int>(position), static_cast<int>(position));
}

void CueTableModel::afterRemove(size_t)
{
    endRemoveRows();
}

void CueTableModel::cueChanged(size_t position)
{
    int row = static_cast<int>(position);
    // The whole row is reported because a change of text or times can alter the reading speed as
    // well.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void CueTableModel::beforeReset()
{
    beginResetModel();
}

void CueTableModel::afterReset()
{
    // The marks belong to the cues just replaced; they go before endResetModel, after which views
    // read the rows again.
    m_retimed.clear();
    endResetModel();
}

} // namespace quillon::editor
