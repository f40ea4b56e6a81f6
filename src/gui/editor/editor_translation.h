#pragma once
// The editor's texts are written in Chinese; its English catalogue is compiled in and
// installed beside the window's when the program does not run in Chinese.

class QCoreApplication;
class QTranslator;

namespace quillon::editor {

// Installs the English catalogue of the editor's texts (owned by `app`); null when it
// could not be read.
QTranslator* installEnglishTranslation(QCoreApplication& app);

} // namespace quillon::editor
