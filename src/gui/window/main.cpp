// quillon: the editor window.

#include "gui/window/startup.h"

int main(int argc, char** argv)
{
    return quillon::gui::runQuillon(argc, argv);
}
