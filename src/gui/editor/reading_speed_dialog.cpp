/*
 * Shows two number boxes, one per script group, filled from the current limits and read back
 * through limits(). Both boxes come from one helper, so they share range, precision and step.
 * Nothing is stored here: the caller reads limits() after the dialog is accepted.
 */
#include "gui/editor/reading_speed_dialog.h"

#include "gui/editor/reading_speed_settings.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::editor {

namespace {

QDoubleSpinBox* limitBox(double value, QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    // Range and decimals must come before the value, since setValue clamps and rounds to what is
    // set at that time. The default maximum of 99.99 would cut a limit of 100 down; with this
    // range 0.4 becomes 1.0.
    box->setRange(kMinimumReadingSpeed, kMaximumReadingSpeed);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setValue(value);
    return box;
}

} // namespace

ReadingSpeedDialog::ReadingSpeedDialog(const subtitle::ReadingSpeedLimits& current, QWidget* parent)
    : QDialog(parent)
    , m_wide(limitBox(current.wideScript, this))
    , m_other(limitBox(current.otherScript, this))
{
    setWindowTitle(tr("阅读速度上限"));
    setMinimumWidth(380);
    m_wide->setObjectName(QStringLiteral("wideScript"));
    m_other->setObjectName(QStringLiteral("otherScript"));
    m_wide->setSuffix(tr(" 字/秒"));
    m_other->setSuffix(tr(" 字/秒"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(tr("读速超过上限的字幕在表格中标出（不计空格）。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    form->addRow(tr("中文字幕"), m_wide);
    form->addRow(tr("其他文字"), m_other);
    // The form layout has no parent until this call hands it to the outer layout.
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

subtitle::ReadingSpeedLimits ReadingSpeedDialog::limits() const
{
    // The order follows the fields of ReadingSpeedLimits: wide script first, then other.
    return {m_wide->value(), m_other->value()};
}

} // namespace quillon::editor
