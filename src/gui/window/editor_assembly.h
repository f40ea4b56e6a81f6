#pragma once
// Puts the editor's panes and the player pane into the main window and connects the
// window's commands to them: the toolbar, the search box, the space bar, files named at
// start, the close sequence and the batch's status line.

namespace quillon::gui {

class MainWindow;

// Does nothing in a build without the editor and the player.
void assembleEditor(MainWindow& window);

} // namespace quillon::gui
