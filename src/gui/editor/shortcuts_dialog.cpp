/*
 * Builds a read-only table of commands and their key combinations from the given actions. It is
 * filled once in the constructor, so shortcuts changed later do not show in an open dialog. The
 * action pointers are used only while filling and must not be null.
 */
#include "gui/editor/shortcuts_dialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillon::editor {

ShortcutsDialog::ShortcutsDialog(const QList<QAction*>& actions, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("快捷键"));
    auto* table = new QTableWidget(0, 2, this);
    table->setObjectName(QStringLiteral("shortcutTable"));
    table->setHorizontalHeaderLabels({tr("命令"), tr("快捷键")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    for (QAction* action : actions) {
        QStringList keys;
        // An action can have several shortcuts, shown in one cell as "Ctrl+S, F2"; one without any
        // still gets a row, with an empty cell.
        for (const QKeySequence& k : action->shortcuts())
            keys << k.toString(QKeySequence::NativeText);
        int row = table->rowCount();
        table->insertRow(row);
        // Takes out the '&' that marks the menu mnemonic, so "&Save" reads "Save". text() returns
        // a copy, so the action keeps its own.
        table->setItem(row, 0, new QTableWidgetItem(action->text().remove(QLatin1Char('&'))));
        table->setItem(row, 1, new QTableWidgetItem(keys.join(QStringLiteral(", "))));
    }
    // Must follow the loop, as the width is measured from the rows present.
    table->resizeColumnToContents(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it raises rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(buttons);
    resize(460, 520);
}

} // namespace quillon::editor
