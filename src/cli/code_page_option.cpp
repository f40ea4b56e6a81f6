/*
 * Takes each --codepage option out of the arguments, in either spelling, and applies its name at
 * once, so later parsing does not meet it.
 */
#include "cli/commands.h"
#include "text/code_page.h"

#include <cstdio>

namespace quillon::cli {

bool takeCodePageOption(Arguments& args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--codepage" && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (args[i].rfind("--codepage=", 0) == 0) {
            // 11 is the length of "--codepage=".
            value = args[i].substr(11);
            args.erase(args.begin() + i);
        } else if (args[i] == "--codepage") {
            std::fprintf(stderr, "quillon-cli: --codepage needs a name (for example GBK or UTF-8)\n");
            return false;
        } else {
            continue;
        }
        if (!text::setCodePage(value)) {
            std::fprintf(stderr, "quillon-cli: unknown code page '%s'\n", value.c_str());
            return false;
        }
        // Erasing moved the next argument into slot i. At i = 0 the unsigned value wraps and the
        // loop's ++i brings it back to 0.
        --i;
    }
    return true;
}

} // namespace quillon::cli
