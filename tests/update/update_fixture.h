#pragma once
// A temporary installation made the way `cmake --install` lays it out (bin/, lib/,
// share/quillon/), with the test build of `update` in bin/ and a stand-in for quillon,
// a publisher key, and a loopback web server serving what `quillon-release pack` makes.

#include "static_web_server.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "update/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillon::test {

// Every file, folder and link below a folder: relative path -> kind, mode and content digest.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshotTree(const std::filesystem::path& root, bool withWorkFolder = true);

std::string buildPath(const std::string& relative);

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public: // the cases of parameterised tests reach in

    // A version's tree under trees/VERSION: bin/quillon (the stand-in) with its behaviour,
    // lib/libdemo.so.1, share/quillon/data.txt and update.ini; bin/update when asked.
    std::filesystem::path makeTree(const std::string& version, const std::string& behaviour = "normal",
                                   bool withUpdater = false);
    // Makes `tree` the installation (replacing it), with the test build of update in bin/.
    void install(const std::filesystem::path& tree);
    // quillon-release pack of `tree` into the served folder.
    ChildResult publish(const std::filesystem::path& tree, const std::string& version,
                        std::vector<std::string> extra = {}, const std::string& keyFile = "");
    // The installation's bin/update with the manifest of the web server and `args`.
    ChildResult runUpdate(std::vector<std::string> args, const std::string& manifestUrl = "");
    std::string manifestUrl() const { return server->url("/version.ini"); }

    // Starts the installation's quillon and waits for its start report; its pid.
    int startProgram();
    // The pid of a program that reported its start from the installation, or -1.
    int reportedProgram() const;

    std::unique_ptr<TempDir> temp;
    std::filesystem::path root, prefix, site, trees;
    update::KeyPair key;
    std::string keyFile;
    std::unique_ptr<StaticWebServer> server;
    std::string manifestOverride; // used by runUpdate instead of the server's manifest
};

} // namespace quillon::test
