#pragma once
// "阅读速度上限": the characters per second above which a cue is marked too fast, one
// limit for Chinese (and other CJK) text and one for other scripts.

#include "subtitle/reading_speed.h"

#include <QDialog>

class QDoubleSpinBox;

namespace quillon::editor {

class ReadingSpeedDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReadingSpeedDialog(const subtitle::ReadingSpeedLimits& current, QWidget* parent = nullptr);
    subtitle::ReadingSpeedLimits limits() const;

private:
    QDoubleSpinBox* m_wide;
    QDoubleSpinBox* m_other;
};

} // namespace quillon::editor
