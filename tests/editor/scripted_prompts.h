/*
 * Replaces the editor's dialogs with answers queued beforehand, so tests run unattended. Save,
 * confirm and save-target questions each take the front answer of their own queue, and an empty
 * queue gives the declining answer: Cancel, false or no target.
 */
#pragma once
// Answers the editor's questions from a script and records what it was told.

#include "gui/editor/editor_prompts.h"

#include <QStringList>

#include <deque>

namespace quillon::test {

struct PromptLog {
    QStringList informed;
    QStringList asked;
    std::deque<editor::EditorPrompts::Answer> saveAnswers;
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<editor::SaveTarget>> saveTargets;
    // Unlike the queues, this and limits are not used up: each question gets the same answer, and
    // none is recorded in asked.
    std::optional<QString> encoding;
    std::optional<subtitle::ReadingSpeedLimits> limits;
};

class ScriptedPrompts : public editor::EditorPrompts {
public:
    explicit ScriptedPrompts(PromptLog& log) : m_log(log) {}
    Answer askSaveChanges(QWidget*) override
    {
        // Recorded before the queue is checked, so a question without a scripted answer still
        // shows in the log.
        m_log.asked << QStringLiteral("save changes");
        if (m_log.saveAnswers.empty())
            return Answer::Cancel;
        Answer a = m_log.saveAnswers.front();
        m_log.saveAnswers.pop_front();
        return a;
    }
    bool confirm(QWidget*, const QString& text) override
    {
        m_log.asked << text;
        if (m_log.confirmAnswers.empty())
            return false;
        bool a = m_log.confirmAnswers.front();
        m_log.confirmAnswers.pop_front();
        return a;
    }
    void inform(QWidget*, const QString& text) override { m_log.informed << text; }
    std::optional<editor::SaveTarget> chooseSaveTarget(QWidget*, const QString& proposed) override
    {
        m_log.asked << QStringLiteral("save as ") + proposed;
        if (m_log.saveTargets.empty())
            return std::nullopt;
        // A queued nullopt also means no target, but uses up one entry.
        auto t = m_log.saveTargets.front();
        m_log.saveTargets.pop_front();
        return t;
    }
    std::optional<QString> chooseEncoding(QWidget*, const QStringList&, const QString&) override { return m_log.encoding; }
    std::optional<subtitle::ReadingSpeedLimits> chooseReadingSpeedLimits(QWidget*, const subtitle::ReadingSpeedLimits&) override
    {
        return m_log.limits;
    }

private:
    // Held by reference, so the log must outlive this object; several prompt objects may share one
    // log.
    PromptLog& m_log;
};

} // namespace quillon::test
