#pragma once
// YuvSurface: draws YUV 4:2:0 pictures with OpenGL, converting to RGB in a shader, fitted
// into the widget with black bars where the shapes differ.

#include "player/subtitle_image.h"
#include "player/video_picture.h"

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <memory>
#include <vector>

namespace quillon::gui {

class YuvSurface : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit YuvSurface(QWidget* parent = nullptr);
    ~YuvSurface() override;

    void setPicture(std::shared_ptr<const player::VideoPicture> picture);
    void setSubtitle(const QString& text);
    void setSubtitleImages(std::vector<std::shared_ptr<const player::SubtitleImage>> images);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void upload(const player::VideoPicture& picture);
    // The picture by the YUV shader, letterboxed, with raw GL calls.
    void drawPicture();

    std::shared_ptr<const player::VideoPicture> m_picture;
    bool m_uploaded = false;
    QOpenGLShaderProgram m_program;
    GLuint m_textures[3] = {0, 0, 0};
    bool m_ready = false;
    std::vector<uint8_t> m_repack;
    QString m_subtitle;
    std::vector<std::shared_ptr<const player::SubtitleImage>> m_subtitleImages;
};

} // namespace quillon::gui
