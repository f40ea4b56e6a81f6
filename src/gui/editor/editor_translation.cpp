/*
 * Loads the English texts from the compiled-in resource and installs them; on failure the
 * translator is deleted at once instead of staying with `app`.
 */
#include "gui/editor/editor_translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace quillon::editor {

QTranslator* installEnglishTranslation(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/i18n/quillon_editor_en.qm")) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace quillon::editor
