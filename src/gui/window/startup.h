#pragma once
// The program's start: the user's language, one copy per user, the settings and the
// window. A later copy hands its files to the first and ends with status 0.

class QApplication;

namespace quillon::gui {

// The texts are written in Chinese; other languages get the English catalogue.
void installWindowTranslation(QApplication& app);

// The whole program; returns the exit status.
int runQuillon(int argc, char** argv);

} // namespace quillon::gui
