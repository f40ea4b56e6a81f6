#pragma once
// EditorWindowLink: the editor inside the main window. Puts the grid and the waveform in
// their splitter cells, carries the toolbar commands (new batch, choose job, open, save,
// search, the files named on the command line) to the editor, and keeps the window's
// saved flag, save button, media label, title and status line in step with the document
// and the batch. It lives as a child of the window.

#include <QObject>

namespace quillon::gui {
class MainWindow;
}

namespace quillon::editor {

class EditorPanes;

class EditorWindowLink : public QObject {
    Q_OBJECT
public:
    // `panes` must outlive the window's panes (make it a child of the window, or own it
    // beside the window).
    EditorWindowLink(gui::MainWindow* window, EditorPanes* panes);

    // After the window is on screen: offers a document a crashed session left behind.
    void startUp();

private:
    void updateSaveButton();

    gui::MainWindow* m_window;
    EditorPanes* m_panes;
    bool m_closingSaveFailed = false;
};

} // namespace quillon::editor
