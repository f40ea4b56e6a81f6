#include "gui/window/window_panes.h"

#include "gui/editor/editor_panes.h"
#include "gui/editor/window_link.h"
#include "gui/player/player_editor_link.h"
#include "gui/player/player_pane.h"
#include "gui/window/main_window.h"

namespace quillon::gui {

WindowPanes installWindowPanes(MainWindow& window, platform::SettingsStore* settings)
{
    WindowPanes panes;
    // The player pane; the editor's panes link to it (PlayerEditorLink) where they are placed.
    panes.player = new PlayerPane;
    window.installPane(PaneSlot::Player, panes.player);
    QObject::connect(&window, &MainWindow::panesClosing, panes.player, &PlayerPane::stopPlayback);
    QObject::connect(&window, &MainWindow::playPauseRequested, panes.player, &PlayerPane::playOrPause);

    // The editor: grid and waveform in their cells, the toolbar's document commands, and
    // the player kept in step with both.
    panes.editor = new editor::EditorPanes(&window);
    panes.editor->setParent(&window);
    panes.editor->setSettings(settings);
    panes.editorLink = new editor::EditorWindowLink(&window, panes.editor);
    new PlayerEditorLink(panes.player, panes.editor);
    return panes;
}

} // namespace quillon::gui
