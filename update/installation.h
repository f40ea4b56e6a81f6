#pragma once
// An installation is the folder tree `cmake --install` made: PREFIX/bin, PREFIX/lib,
// PREFIX/share/quillon. The updater finds it from its own executable (PREFIX/bin/update).

#include <optional>
#include <string>

namespace quillon::update {

struct Installation {
    std::string prefix; // absolute, links resolved, no trailing "/"

    // The installation whose bin folder holds the running executable; nullopt when the
    // executable does not sit in a "bin" folder.
    static std::optional<Installation> ofRunningProgram();
    static std::optional<Installation> ofBinFolder(const std::string& binFolder);

    std::string path(const std::string& relative) const { return prefix + "/" + relative; }
    std::string updateIni() const { return path("share/quillon/update.ini"); }
    std::string mainProgram() const { return path("bin/quillon"); }
    std::string workFolder() const;

    // "" when this user may change the installation; otherwise a sentence saying it cannot
    // and who updates it instead.
    std::string writeProblem() const;
};

} // namespace quillon::update
