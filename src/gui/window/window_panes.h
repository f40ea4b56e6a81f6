#pragma once
// The panes the program places in the main window: the player in its cell, the editor's
// grid and waveform in theirs, the toolbar's document commands carried to the editor, and
// the player kept in step with both. Everything made here is a child of the window.

namespace quillon::editor {
class EditorPanes;
class EditorWindowLink;
} // namespace quillon::editor

namespace quillon::platform {
class SettingsStore;
} // namespace quillon::platform

namespace quillon::gui {

class MainWindow;
class PlayerPane;

struct WindowPanes {
    PlayerPane* player = nullptr;
    editor::EditorPanes* editor = nullptr;
    editor::EditorWindowLink* editorLink = nullptr; // startUp() once the window is on screen
};

// The editor keeps its preferences (reading-speed limits and the like) in `settings`.
WindowPanes installWindowPanes(MainWindow& window, platform::SettingsStore* settings);

} // namespace quillon::gui
