#include "gui/player/player_editor_link.h"

#include "gui/editor/cue_grid_view.h"
#include "gui/editor/editor_panes.h"
#include "gui/player/player_pane.h"
#include "text/code_page.h"

#include <QApplication>

namespace quillon::gui {

PlayerEditorLink::PlayerEditorLink(PlayerPane* pane, editor::EditorPanes* editor)
    : QObject(pane), m_pane(pane), m_editor(editor)
{
    connect(editor, &editor::EditorPanes::seekRequested, pane, &PlayerPane::seekTo);
    connect(editor, &editor::EditorPanes::cueTextShown, pane, &PlayerPane::setCueText);
    connect(editor, &editor::EditorPanes::playRangeRequested, pane, &PlayerPane::playRange);
    connect(editor, &editor::EditorPanes::playPauseRequested, pane, &PlayerPane::playOrPause);
    // Another document: its media replaces whatever was playing.
    connect(editor, &editor::EditorPanes::mediaChanged, pane, [this](const QString& path) {
        m_pane->stopPlayback();
        m_pane->setMediaPath(path);
        m_shownCue.reset();
    });
    connect(pane, &PlayerPane::positionChanged, this, &PlayerEditorLink::follow);
    connect(pane, &PlayerPane::playbackStopped, this, [this] {
        m_shownCue.reset();
        m_editor->setPlaybackPosition(0);
    });
}

std::optional<size_t> PlayerEditorLink::cueAt(double seconds) const
{
    const auto& document = m_editor->document();
    auto contains = [&](size_t i) {
        const auto& e = document.entry(i);
        return e.start.toSeconds() <= seconds && seconds <= e.end.toSeconds();
    };
    // Playback moves forward: the cue shown or the next one is nearly always the answer.
    if (m_shownCue) {
        for (size_t i = *m_shownCue; i < document.size() && i <= *m_shownCue + 1; ++i)
            if (contains(i))
                return i;
    }
    for (size_t i = 0; i < document.size(); ++i)
        if (contains(i))
            return i;
    return std::nullopt;
}

void PlayerEditorLink::follow(double seconds)
{
    m_editor->setPlaybackPosition(seconds);
    if (!m_editor->hasDocument())
        return;
    std::optional<size_t> cue = cueAt(seconds);
    if (cue == m_shownCue)
        return;
    m_shownCue = cue;
    m_pane->setCueText(
        cue ? QString::fromStdString(text::codePageToUtf8(m_editor->document().entry(*cue).text)) : QString());
    editor::CueGridView* grid = m_editor->grid();
    // Not while a cell is being edited (its editor has the focus): that would end the edit.
    QWidget* focus = QApplication::focusWidget();
    bool editing = focus && focus != grid && grid->isAncestorOf(focus);
    if (cue && !editing)
        grid->selectRow(static_cast<int>(*cue)); // selecting from code does not seek
}

} // namespace quillon::gui
