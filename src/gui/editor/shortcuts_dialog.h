#pragma once
// Lists every editing command with its shortcut.

#include <QDialog>
#include <QList>

class QAction;

namespace quillon::editor {

class ShortcutsDialog : public QDialog {
    Q_OBJECT
public:
    ShortcutsDialog(const QList<QAction*>& actions, QWidget* parent = nullptr);
};

} // namespace quillon::editor
