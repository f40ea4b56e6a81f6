/*
 * Lets the user type or pick a subtitle path and a media path. The two line edits hold the only
 * state: the pickers and setPaths write to them, and the accessors read them back as they stand.
 * Picking a subtitle may also fill in the media path. OK closes the dialog without checking either
 * path, so a caller must be ready for empty or missing files.
 */
#include "gui/editor/open_subtitle_dialog.h"

#include "gui/editor/add_files_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

namespace quillon::editor {

OpenSubtitleDialog::OpenSubtitleDialog(QWidget* parent)
    : QDialog(parent)
    , m_subtitle(new QLineEdit(this))
    , m_media(new QLineEdit(this))
{
    setWindowTitle(tr("打开本地字幕"));
    auto* pickSubtitle = new QPushButton(tr("打开字幕"), this);
    auto* pickMedia = new QPushButton(tr("打开音视频"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_subtitle, 0, 0);
    layout->addWidget(pickSubtitle, 0, 1);
    layout->addWidget(m_media, 1, 0);
    layout->addWidget(pickMedia, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    resize(560, 140);

    connect(pickSubtitle, &QPushButton::clicked, this, [this] {
        QString file = QFileDialog::getOpenFileName(
            this, tr("打开字幕"), {},
            tr("字幕文件 (*.srt *.ass *.ssa *.vtt *.sub *.smi *.sami *.ttml *.dfxp *.xml)") + QStringLiteral(";;") + tr("srt文件 (*.srt)")
                + QStringLiteral(";;") + tr("所有文件 (*)"));
        // An empty name means the file dialog was cancelled; the text already entered stays.
        if (file.isEmpty())
            return;
        m_subtitle->setText(file);
        // The media usually sits beside the subtitle under the same name.
        if (m_media->text().isEmpty()) {
            QFileInfo info(file);
            // The first existing file wins, so the order is a preference: for "/v/show.e01.srt" it
            // tries "/v/show.e01.mp4", then ".mkv" and so on. If none exists, the media field
            // stays empty. A media path already entered is never replaced, because the search runs
            // only on an empty field.
            for (const char* ext : {"mp4", "mkv", "avi", "mpg", "mpeg", "wmv", "mp3", "wav"}) {
                QString candidate = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.')
                    + QLatin1String(ext);
                if (QFileInfo::exists(candidate)) {
                    m_media->setText(candidate);
                    break;
                }
            }
        }
    });
    connect(pickMedia, &QPushButton::clicked, this, [this] {
        QString file = QFileDialog::getOpenFileName(
            this, tr("打开音视频"), {},
            tr("音视频文件 (*.avi *.mp4 *.mkv *.mpg *.mpeg *.wmv *.mp3 *.wav);;所有文件 (*)"));
        if (!file.isEmpty())
            m_media->setText(file);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString OpenSubtitleDialog::subtitlePath() const
{
    return m_subtitle->text();
}

QString OpenSubtitleDialog::mediaPath() const
{
    return m_media->text();
}

void OpenSubtitleDialog::setPaths(const QString& subtitlePath, const QString& mediaPath)
{
    // Sets both fields as given, without the search for matching media that the picker does.
    m_subtitle->setText(subtitlePath);
    m_media->setText(mediaPath);
}

} // namespace quillon::editor
