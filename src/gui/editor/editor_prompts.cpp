/*
 * Runs the editor's questions as modal Qt dialogs and turns each result into a plain value. A
 * cancelled choice comes back as an empty optional, so callers can tell it from a real answer. The
 * save dialog reports only the path and the chosen type; the two free functions at the end work
 * out a format from a path, alone or with a type number that follows the save dialog's filter
 * order.
 */
#include "gui/editor/editor_prompts.h"

#include "gui/editor/reading_speed_dialog.h"
#include "subtitle/save_target.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace quillon::editor {

EditorPrompts::Answer EditorPrompts::askSaveChanges(QWidget* parent)
{
    // EditorPrompts is no QObject and has no tr(), so the translation context is spelled out here.
    // Closing the box or pressing Escape counts as Cancel.
    auto button = QMessageBox::question(parent, QStringLiteral("Lirandu"),
                                        QCoreApplication::translate("quillon::editor::EditorPrompts", "还没有保存字幕文件，是否保存字幕？"),
                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return button == QMessageBox::Yes ? Answer::Yes : button == QMessageBox::No ? Answer::No : Answer::Cancel;
}

bool EditorPrompts::confirm(QWidget* parent, const QString& text)
{
    // With only Yes and No on offer, Escape acts as No, and whatever is not Yes gives false.
    return QMessageBox::question(parent, QStringLiteral("Lirandu"), text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void EditorPrompts::inform(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, QStringLiteral("Lirandu"), text);
}

std::optional<SaveTarget> EditorPrompts::chooseSaveTarget(QWidget* parent, const QString& proposedPath)
{
    // The order matters: the index of the chosen filter selects the format below, and
    // saveFormatForChoice uses the same numbers.
    const QStringList filters {QStringLiteral("SubRip(*.srt)"), QStringLiteral("Advanced Sub Station Alpha(*.ass)"),
                               QStringLiteral("WebVTT(*.vtt)"), QCoreApplication::translate("quillon::editor::EditorPrompts", "所有文件 (*.*)")};
    QFileDialog dialog(parent, QCoreApplication::translate("quillon::editor::EditorPrompts", "保存"), proposedPath, filters.join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The editor adds the chosen type's extension and asks about what is there itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    SaveTarget target;
    target.path = dialog.selectedFiles().first();
    // The last filter gives 3 and an unknown one -1; both set anyType and leave SubRip as the
    // format. WebVTT gives 2, so anyType stays false.
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    target.anyType = chosen < 0 || chosen > 2;
    target.format = chosen == 1 ? SaveFormat::Ass : chosen == 2 ? SaveFormat::WebVtt : SaveFormat::SubRip;
    // Only the last extension is dropped: "movie.en.srt" gives the title "movie.en".
    target.title = QFileInfo(target.path).completeBaseName();
    return target;
}

std::optional<QString> EditorPrompts::chooseEncoding(QWidget* parent, const QStringList& choices, const QString& current)
{
    bool ok = false;
    // A `current` that is not among the choices has index -1, raised to 0 so that the list starts
    // at its first entry. The list is not editable, so the result is one of `choices`.
    QString choice = QInputDialog::getItem(parent, QCoreApplication::translate("quillon::editor::EditorPrompts", "以其他编码重新打开"), QCoreApplication::translate("quillon::editor::EditorPrompts", "编码："), choices,
                                           std::max<int>(0, static_cast<int>(choices.indexOf(current))), false, &ok);
    if (!ok)
        return std::nullopt;
    return choice;
}

std::optional<subtitle::ReadingSpeedLimits> EditorPrompts::chooseReadingSpeedLimits(QWidget* parent,
                                                                                  const subtitle::ReadingSpeedLimits& current)
{
    ReadingSpeedDialog dialog(current, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.limits();
}

SaveFormat saveFormatForPath(const QString& path)
{
    return subtitle::subtitleFormatForPath(path.toStdString()).value_or(SaveFormat::SubRip);
}

SaveFormat saveFormatForChoice(const QString& path, int chosenType)
{
    std::optional<SaveFormat> chosen;
    // Types outside 0 to 2 leave `chosen` empty, and planSave settles the format without one.
    if (chosenType >= 0 && chosenType <= 2)
        chosen = chosenType == 1 ? SaveFormat::Ass : chosenType == 2 ? SaveFormat::WebVtt : SaveFormat::SubRip;
    // Only the format is wanted here, so the callback answers that no file is there, without
    // looking at the disk.
    return subtitle::planSave(chosen, path.toStdString(), [](const std::string&) {
               return subtitle::ExistingFile::Nothing;
           }).format;
}

} // namespace quillon::editor
