#pragma once
// The questions and file choices the editor puts to the user, behind one interface so
// that tests (and a future scripted front end) can answer them without modal dialogs.

#include "subtitle/reading_speed.h"
#include "subtitle/subtitle_format.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace quillon::editor {

using SaveFormat = subtitle::SubtitleFormat;

struct SaveTarget {
    QString path;
    SaveFormat format = SaveFormat::SubRip;
    QString title; // the file name without folder and extension: the ASS title
    // From the save dialog: `path` as typed and `format` the type chosen, or "all files"
    // chosen. The editor then applies the save rule (subtitle/save_target.h).
    bool anyType = false;
};

class EditorPrompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~EditorPrompts() = default;
    // "还没有保存字幕文件，是否保存字幕？" with Yes, No and Cancel.
    virtual Answer askSaveChanges(QWidget* parent);
    // A Yes/No question; true for Yes.
    virtual bool confirm(QWidget* parent, const QString& text);
    virtual void inform(QWidget* parent, const QString& text);
    // The save dialog, starting from `proposedPath` (no extension): the name as typed and
    // the type chosen. It does not ask about replacing a file; the editor does that.
    virtual std::optional<SaveTarget> chooseSaveTarget(QWidget* parent, const QString& proposedPath);
    // One of `choices`, starting at `current`.
    virtual std::optional<QString> chooseEncoding(QWidget* parent, const QStringList& choices, const QString& current);
    // The reading-speed limits dialog, starting from `current`.
    virtual std::optional<subtitle::ReadingSpeedLimits> chooseReadingSpeedLimits(QWidget* parent,
                                                                                 const subtitle::ReadingSpeedLimits& current);
};

// The format a path's extension names: .ass and .vtt, SubRip for everything else
// (the save dialog's "all files" writes SubRip whatever the name).
SaveFormat saveFormatForPath(const QString& path);
// What the save dialog writes: the format the typed name's extension names (.srt, .ass,
// .vtt), else the type chosen in the dialog (0 SubRip, 1 ASS, 2 WebVTT, other: SubRip).
SaveFormat saveFormatForChoice(const QString& path, int chosenType);

} // namespace quillon::editor
