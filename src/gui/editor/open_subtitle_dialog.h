#pragma once
// "打开本地字幕": a SubRip file and the media it belongs to, typed or picked.

#include <QDialog>

class QLineEdit;

namespace quillon::editor {

class OpenSubtitleDialog : public QDialog {
    Q_OBJECT
public:
    explicit OpenSubtitleDialog(QWidget* parent = nullptr);
    QString subtitlePath() const;
    QString mediaPath() const;
    void setPaths(const QString& subtitlePath, const QString& mediaPath);

private:
    QLineEdit* m_subtitle;
    QLineEdit* m_media;
};

} // namespace quillon::editor
