#pragma once
// PlayerEditorLink: keeps the player pane and the editor in step. The editor's jumps
// (a grid row clicked, a waveform click, a search hit) seek the player; while playing,
// the waveform cursor follows the clock, the cue being played is selected in the grid
// and its text shown under the picture; space in the grid or waveform plays and pauses.
// The window makes one when it has placed both; it lives as a child of the pane.

#include <QObject>

#include <optional>

namespace quillon::editor {
class EditorPanes;
}

namespace quillon::gui {

class PlayerPane;

class PlayerEditorLink : public QObject {
    Q_OBJECT
public:
    PlayerEditorLink(PlayerPane* pane, editor::EditorPanes* editor);

private:
    void follow(double seconds);
    std::optional<size_t> cueAt(double seconds) const;

    PlayerPane* m_pane;
    editor::EditorPanes* m_editor;
    std::optional<size_t> m_shownCue;
};

} // namespace quillon::gui
