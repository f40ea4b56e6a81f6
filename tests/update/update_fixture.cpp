/*
 * Builds a throwaway installation for each test and drives the real publisher and updater programs
 * against it. Data flows from makeTree, which writes a version's files, to install, which copies
 * them under prefix, and to publish, which packs them into the folder the loopback server serves.
 * From there runUpdate fetches them through the manifest. SetUp must run first, because the other
 * methods use the paths, key and server it creates. Programs are recognised by their start report,
 * and snapshotTree turns a folder into a comparable map, so a test can show what an update
 * changed.
 */
#include "update_fixture.h"

#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/running_instance.h"
#include "support/file_bytes.h"
#include "update/my_ini_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillon::test {

std::string buildPath(const std::string& relative)
{
    return std::string(QUILLON_BUILD_DIR) + "/" + relative;
}

// Paths in the map are relative to root, so snapshots of two different folders can be compared
// directly. A root that doesn't exist gives an empty map, the same as an empty folder.
TreeSnapshot snapshotTree(const fs::path& root, bool withWorkFolder)
{
    TreeSnapshot snapshot;
    if (!fs::exists(root))
        return snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        // This is a prefix test: rfind with position 0 can match only at the start. It covers the
        // work folder itself and what lies below it.
        if (!withWorkFolder && rel.rfind("share/quillon/.update", 0) == 0) {
            // Without this the iterator would still descend into the skipped folder. Links are
            // left out because the iterator doesn't follow them by default.
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        // lstat describes a link itself, where stat would describe its target and the link branch
        // below could never be taken.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        if (S_ISLNK(st.st_mode))
            snapshot[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            snapshot[rel] = "folder";
        else
            snapshot[rel] = "file " + std::to_string(st.st_mode & 07777) + " sha256 "
                + update::sha256Hex(readFileBytes(it->path()));
    }
    return snapshot;
}

void UpdateFixture::SetUp()
{
    temp = std::make_unique<TempDir>("quillon-update-test");
    // A failure here leaves SetUp with root still empty, which TearDown checks.
    ASSERT_TRUE(temp->valid());
    root = temp->path();
    prefix = root / "install";
    site = root / "site";
    trees = root / "trees";
    fs::create_directories(site);
    fs::create_directories(root / "state");
    fs::create_directories(root / "run");
    // Each test gets its own key pair. The secret half goes to the file publish signs with, and
    // the public half into the environment variable set below.
    key = update::generateKeyPair();
    keyFile = (root / "release.key").string();
    writeFileBytes(keyFile, key.secretKey + "\n");
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("QUILLON_UPDATE_TEST_PUBLIC_KEY", key.publicKey.c_str(), 1);
    ::setenv("QUILLON_UPDATE_TEST_START_MS", "3000", 1);
    ::setenv("QUILLON_UPDATE_TEST_QUIT_MS", "2000", 1);
    ::unsetenv("QUILLON_UPDATE_TEST_KILL_AT");
    // The server starts last, once the folder it serves exists.
    server = std::make_unique<StaticWebServer>(site.string());
}

// The order matters: the server stops before its folder goes, and programs still running from the
// temporary folder are stopped before temp removes it.
void UpdateFixture::TearDown()
{
    server.reset();
    // An empty root means SetUp never got a folder, so there is no path to look for processes
    // under.
    if (!root.empty()) {
        std::vector<int> left = platform::processesRunningFrom(root.string());
        platform::stopProcesses(left, 0);
    }
    temp.reset();
}

fs::path UpdateFixture::makeTree(const std::string& version, const std::string& behaviour, bool withUpdater)
{
    fs::path tree = trees / version;
    // A second call for the same version starts afresh. copy_file would otherwise fail on the
    // files already there.
    fs::remove_all(tree);
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "lib");
    fs::create_directories(tree / "share/quillon");
    fs::copy_file(buildPath("tests/update/update_test_stand_in"), tree / "bin/quillon");
    writeFileBytes(tree / "bin/quillon.behaviour", behaviour + "\n");
    // The version is part of the contents, so these files differ between versions and an update
    // has something to replace.
    writeFileBytes(tree / "lib/libdemo.so.1", "demo library " + version + "\n");
    writeFileBytes(tree / "share/quillon/data.txt", "data of " + version + "\n");
    update::CMyIniFile ini = update::CMyIniFile::empty((tree / "share/quillon/update.ini").string());
    ini.SetString("main", "version", version);
    ini.SetString("main", "version_desc", "version " + version);
    ini.SetString("english", "IDS_FINISH", "done " + version);
    EXPECT_TRUE(ini.Save());
    if (withUpdater)
        fs::copy_file(buildPath("update/test-build/update"), tree / "bin/update");
    return tree;
}

void UpdateFixture::install(const fs::path& tree)
{
    // Clearing prefix first keeps files of an earlier installation from surviving into the new
    // one.
    fs::remove_all(prefix);
    fs::copy(tree, prefix, fs::copy_options::recursive);
    // A hard link runs from the installation's path as a copy does, and costs nothing.
    std::error_code ec;
    // A tree made with its own updater keeps it; otherwise the test build is put in place.
    if (!fs::exists(prefix / "bin/update"))
        fs::create_hard_link(buildPath("update/test-build/update"), prefix / "bin/update", ec);
    // The link can fail, for example when the build and temporary folders are on different file
    // systems. If no link was tried, ec is still clear and nothing is copied.
    if (ec)
        fs::copy_file(buildPath("update/test-build/update"), prefix / "bin/update");
}

// An empty signingKey selects the fixture's own key file; a test can pass another path to sign
// with a different key. A failed pack is recorded as a test failure, but the result is still
// returned.
ChildResult UpdateFixture::publish(const fs::path& tree, const std::string& version, std::vector<std::string> extra,
                                   const std::string& signingKey)
{
    std::vector<std::string> argv {buildPath("update/quillon-release"), "pack", "--version", version, "--from",
                                   tree.string(), "--key", signingKey.empty() ? keyFile : signingKey, "-o",
                                   site.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildResult result = runChild(argv, root);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result;
}

// The manifest is chosen in order: the argument, then manifestOverride, then the server's own
// address. The exit code isn't checked here, so tests can expect failures.
ChildResult UpdateFixture::runUpdate(std::vector<std::string> args, const std::string& manifest)
{
    std::vector<std::string> argv {(prefix / "bin/update").string(), "--manifest",
                                   !manifest.empty()               ? manifest
                                   : !manifestOverride.empty() ? manifestOverride
                                                               : manifestUrl()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, root);
}

int UpdateFixture::reportedProgram() const
{
    auto pid = platform::readStartReport();
    // A report alone isn't enough: its process may have ended, or its pid may belong to a program
    // outside this installation.
    if (pid && platform::processAlive(*pid) && platform::processExecutable(*pid) == (prefix / "bin/quillon").string())
        return *pid;
    return -1;
}

int UpdateFixture::startProgram()
{
    // An old report must go first, or it could be taken for the new program's.
    std::remove(platform::startReportPath().c_str());
    platform::DetachedStart started =
        platform::startDetachedProgram((prefix / "bin/quillon").string(), {}, "/dev/null");
    EXPECT_TRUE(started.started()) << started.error;
    // Polls for up to 250 × 20 ms = 5 s. Running out of time simply ends the loop, and the check
    // after it reports the failure.
    for (int i = 0; i < 250 && reportedProgram() != started.pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reportedProgram(), started.pid);
    return started.pid;
}

} // namespace quillon::test
