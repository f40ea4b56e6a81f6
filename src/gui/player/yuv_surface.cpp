/*
 * Draws planar YUV pictures with OpenGL. setPicture only stores the picture and asks for a
 * repaint; the upload into three textures waits for paintGL, where Qt has made the context
 * current. A fragment shader then turns the samples into RGB inside a letterboxed viewport, and
 * subtitles go on top through QPainter. If the shaders do not build, m_ready stays false and the
 * surface is only cleared to black.
 */
#include "gui/player/yuv_surface.h"

#include "gui/player/video_view.h"

#include <QOpenGLContext>
#include <QPainter>

namespace quillon::gui {
namespace {

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texturePoint;
varying vec2 point;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    point = texturePoint;
}
)";

// Studio or full range, SD or HD matrix, chosen per picture through the uniforms.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 point;
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform mat3 matrix;
uniform vec3 offset;
uniform vec3 scale;
void main() {
    vec3 yuv = vec3(texture2D(planeY, point).r, texture2D(planeU, point).r, texture2D(planeV, point).r);
    yuv = (yuv - offset) * scale;
    gl_FragColor = vec4(clamp(matrix * yuv, 0.0, 1.0), 1.0);
}
)";

} // namespace

YuvSurface::YuvSurface(QWidget* parent) : QOpenGLWidget(parent) {}

YuvSurface::~YuvSurface()
{
    // Outside Qt's paint calls the context is not current by itself, and glDeleteTextures needs it
    // to be.
    if (m_ready && context()) {
        makeCurrent();
        glDeleteTextures(3, m_textures);
        doneCurrent();
    }
}

void YuvSurface::setPicture(std::shared_ptr<const player::VideoPicture> picture)
{
    m_picture = std::move(picture);
    // Marks the textures as stale. Pictures that arrive faster than repaints replace each other,
    // and only the last one is uploaded.
    m_uploaded = false;
    update();
}

void YuvSurface::setSubtitle(const QString& text)
{
    m_subtitle = text;
    update();
}

void YuvSurface::setSubtitleImages(std::vector<std::shared_ptr<const player::SubtitleImage>> images)
{
    m_subtitleImages = std::move(images);
    update();
}

void YuvSurface::initializeGL()
{
    initializeOpenGLFunctions();
    // Attribute locations take effect at link time, so they are bound before link(). The && chain
    // skips both when a shader does not compile. drawPicture relies on 0 for position and 1 for
    // texturePoint.
    m_ready = m_program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
              m_program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) &&
              (m_program.bindAttributeLocation("position", 0), m_program.bindAttributeLocation("texturePoint", 1),
               m_program.link());
    glGenTextures(3, m_textures);
    for (GLuint texture : m_textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void YuvSurface::upload(const player::VideoPicture& picture)
{
    // Rows are handed over tightly packed; the default alignment of 4 would misread widths such as
    // 5.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        // Chroma planes have half the size rounded up: a 5 by 5 picture has 3 by 3 samples.
        int w = i == 0 ? picture.width() : (picture.width() + 1) / 2;
        int h = i == 0 ? picture.height() : (picture.height() + 1) / 2;
        const uint8_t* data = picture.plane(i);
        int stride = picture.stride(i);
        if (stride != w) {
            // Rows with padding: copy them tight (GLES 2 has no row length setting).
            m_repack.resize(size_t(w) * size_t(h));
            for (int row = 0; row < h; ++row)
                std::copy_n(data + size_t(row) * stride, w, m_repack.data() + size_t(row) * w);
            data = m_repack.data();
        }
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
    }
    m_uploaded = true;
}

void YuvSurface::drawPicture()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!m_ready || !m_picture)
        return;
    if (!m_uploaded)
        upload(*m_picture);

    const qreal ratio = devicePixelRatioF();
    QRect box = VideoView::letterbox(size() * ratio, m_picture->displayAspect());
    // GL counts y from the bottom, QRect from the top, and bottom() is the last row inside the
    // box. With a height of 1080 and a box at y 140, 800 high, bottom() is 939 and the viewport
    // starts at 1080 - 939 - 1 = 140.
    glViewport(box.x(), int(height() * ratio) - box.bottom() - 1, box.width(), box.height());

    m_program.bind();
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
    }
    m_program.setUniformValue("planeY", 0);
    m_program.setUniformValue("planeU", 1);
    m_program.setUniformValue("planeV", 2);
    // Rows of the matrix as GLSL reads them column by column.
    const bool hd = m_picture->hdColours();
    const float kr = hd ? 0.2126f : 0.299f, kb = hd ? 0.0722f : 0.114f, kg = 1 - kr - kb;
    // Each line holds the factors of one input (Y, U, V) for R, G and B; transposed() turns these
    // into the columns the shader multiplies by. For SD this gives R = Y + 1.402 V and B = Y +
    // 1.772 U.
    const float m[9] = {1.0f, 1.0f, 1.0f,
                        0.0f, -2 * kb * (1 - kb) / kg, 2 * (1 - kb),
                        2 * (1 - kr), -2 * kr * (1 - kr) / kg, 0.0f};
    m_program.setUniformValue("matrix", QMatrix3x3(m).transposed());
    if (m_picture->fullRange()) {
        m_program.setUniformValue("offset", QVector3D(0, 128 / 255.0f, 128 / 255.0f));
        m_program.setUniformValue("scale", QVector3D(1, 1, 1));
    } else {
        // Studio range: luma 16 becomes 0 and 235 becomes (235 - 16) / 219 = 1; chroma is centred
        // on 128 and spans 224 steps.
        m_program.setUniformValue("offset", QVector3D(16 / 255.0f, 128 / 255.0f, 128 / 255.0f));
        m_program.setUniformValue("scale", QVector3D(255 / 219.0f, 255 / 224.0f, 255 / 224.0f));
    }
    static const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    // The bottom corners take texture row 1, because the picture's first row was uploaded first
    // and must appear at the top.
    static const GLfloat points[] = {0, 1, 1, 1, 0, 0, 1, 0};
    m_program.enableAttributeArray(0);
    m_program.enableAttributeArray(1);
    m_program.setAttributeArray(0, GL_FLOAT, corners, 2);
    m_program.setAttributeArray(1, GL_FLOAT, points, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program.disableAttributeArray(0);
    m_program.disableAttributeArray(1);
    m_program.release();
    // Counting down leaves unit 0 active, which upload and the painter then bind to.
    for (int i = 2; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

void YuvSurface::paintGL()
{
    if (!m_picture || (m_subtitle.isEmpty() && m_subtitleImages.empty())) {
        drawPicture();
        return;
    }
    // The painter must know that GL was used behind its back (bound textures, the
    // viewport): else it draws the subtitle images from whatever texture is bound.
    QPainter painter(this);
    painter.beginNativePainting();
    drawPicture();
    painter.endNativePainting();
    const QRect shown = VideoView::letterbox(size(), m_picture->displayAspect());
    VideoView::drawSubtitleImages(painter, shown, m_subtitleImages);
    VideoView::drawSubtitle(painter, shown, m_subtitle);
}

} // namespace quillon::gui
