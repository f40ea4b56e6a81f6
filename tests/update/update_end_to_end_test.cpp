// The updater as users and publishers meet it: packages made by quillon-release, served
// by a loopback web server, installed by the installation's own bin/update into a
// temporary installation with a stand-in for quillon.

#include "update_fixture.h"

#include "platform/process_list.h"
#include "support/file_bytes.h"
#include "support/loopback_port.h"
#include "update/my_ini_file.h"
#include "update/release_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace quillon::test {
namespace {

// What the tests expect as exitCode when the updater was killed instead of exiting; a real exit
// code cannot be negative.
constexpr int kKilled = -1;

class UpdateEndToEnd : public UpdateFixture {
protected:
    // 1.0.0 installed, with a file the next version drops.
    void installOld(const std::string& behaviour = "normal")
    {
        fs::path old = makeTree("1.0.0", behaviour);
        writeFileBytes(old / "share/quillon/old.txt", "only in 1.0.0\n");
        install(old);
    }
    // 1.1.0 published: changed files, a new program, one file deleted; the updater itself
    // when asked (it makes the package several times larger).
    fs::path publishNew(const std::string& behaviour = "normal", bool withUpdater = false)
    {
        fs::path tree = makeTree("1.1.0", behaviour, withUpdater);
        writeFileBytes(tree / "bin/newtool", "#!/bin/sh\necho new\n");
        fs::permissions(tree / "bin/newtool", fs::perms(0755));
        publish(tree, "1.1.0", {"--desc", "version 1.1.0", "--delete", "share/quillon/old.txt"});
        return tree;
    }
    // The transaction's record on disk. While it exists an update is unfinished, so tests check
    // that it is gone after an install, a rollback or a recovery.
    std::string journal() const { return (prefix / "share/quillon/.update/transaction").string(); }
};

// The exit codes used throughout: --check gives 0 when a newer version is available and 1 when
// there is none. --yes gives 0 when it installed or had nothing to do, 1 when the package or the
// installation stands in the way, 2 when the manifest cannot be used and 3 when the new version
// was rolled back.
TEST_F(UpdateEndToEnd, NothingNewerLeavesEverythingAlone)
{
    installOld();
    TreeSnapshot before = snapshotTree(prefix);
    // One offer equals the installed version and one is older; neither may be installed.
    for (const char* offered : {"1.0.0", "0.9.12"}) {
        SCOPED_TRACE(offered);
        publish(makeTree(offered), offered);
        ChildResult check = runUpdate({"--check"});
        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_THAT(check.out, HasSubstr("up to date"));
        ChildResult yes = runUpdate({"--yes"});
        EXPECT_EQ(yes.exitCode, 0) << yes.err;
        EXPECT_EQ(snapshotTree(prefix), before);
    }
}

// Follows one update from the check to the restart: the running program is replaced by a new
// process, the tree matches the publication, and the old files end up in the previous folder.
TEST_F(UpdateEndToEnd, ValidUpdateInstallsRestartsAndKeepsThePreviousVersion)
{
    installOld();
    // The old program has to be running before the update, so that the test can see it stopped and
    // another process take its place.
    int oldProgram = startProgram();
    fs::path tree = publishNew("normal", true);

    ChildResult check = runUpdate({"--check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_THAT(check.out, HasSubstr("1.1.0 is available (installed: 1.0.0)"));

    ChildResult yes = runUpdate({"--yes"});
    ASSERT_EQ(yes.exitCode, 0) << yes.out << yes.err;
    EXPECT_THAT(yes.out, HasSubstr("version 1.1.0 is installed")) << yes.err;
    // The installation is now exactly the published tree (the updater replaced itself too).
    EXPECT_EQ(snapshotTree(prefix, false), snapshotTree(tree));
    EXPECT_FALSE(platform::processAlive(oldProgram));
    int newProgram = reportedProgram();
    EXPECT_GT(newProgram, 0);
    EXPECT_NE(newProgram, oldProgram);
    // What was replaced or deleted is kept.
    fs::path previous = prefix / "share/quillon/.update/previous";
    // Files are kept under the same relative paths as in the installation, whether they were
    // replaced, like the library, or deleted, like old.txt.
    EXPECT_EQ(readFileBytes(previous / "lib/libdemo.so.1"), "demo library 1.0.0\n");
    EXPECT_EQ(readFileBytes(previous / "share/quillon/old.txt"), "only in 1.0.0\n");
    EXPECT_EQ(update::CMyIniFile((previous / "share/quillon/update.ini").string()).GetString("main", "version", ""),
              "1.0.0");
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_FALSE(fs::exists(prefix / "share/quillon/.update/staging"));

    // The installed version is now 1.1.0, the same as the one offered, so the check finds nothing
    // newer.
    ChildResult again = runUpdate({"--check"});
    EXPECT_EQ(again.exitCode, 1) << again.err;
}

// The new version is swapped in and started but stays silent, so the updater must put the old
// files back and start the old version again.
TEST_F(UpdateEndToEnd, VersionThatNeverReportsItsStartIsRolledBack)
{
    ::setenv("QUILLON_UPDATE_TEST_START_MS", "300", 1);
    ::setenv("QUILLON_UPDATE_TEST_QUIT_MS", "300", 1);
    installOld("stubborn"); // ignores the request to quit, so it is stopped by its pid
    int oldProgram = startProgram();
    // Taken without the work folder, because the failed attempt leaves something behind there that
    // the second run relies on.
    TreeSnapshot before = snapshotTree(prefix, false);
    publishNew("silent");

    ChildResult yes = runUpdate({"--yes"});
    EXPECT_EQ(yes.exitCode, 3) << yes.out << yes.err;
    EXPECT_THAT(yes.err, HasSubstr("did not start"));
    EXPECT_EQ(snapshotTree(prefix, false), before);
    EXPECT_FALSE(fs::exists(journal()));
    // The old process does not survive the attempt. The pid reported below belongs to a new
    // process running the restored version.
    EXPECT_FALSE(platform::processAlive(oldProgram));
    EXPECT_GT(reportedProgram(), 0) << "the old version runs again";

    // The version that failed is not tried again and again.
    ChildResult again = runUpdate({"--yes"});
    // Skipping a version that failed here is not an error: the run ends with 0 and only says why.
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("did not start here before"));
    EXPECT_EQ(snapshotTree(prefix, false), before);
}

// One way to spoil a publication. spoil receives the running test, so it can change the site, the
// server or the manifest address; says is a piece of the message expected on stderr.
struct Refusal {
    const char* name;
    std::function<void(UpdateEndToEnd&)> spoil;
    int exitCode;
    const char* says;
};

// Changes one bit and keeps the length, so a size check alone would not notice. The modulo keeps
// any offset inside the file, which must not be empty.
void flipByte(const fs::path& file, size_t at)
{
    std::string bytes = readFileBytes(file);
    bytes[at % bytes.size()] ^= 0x20;
    writeFileBytes(file, bytes);
}

const fs::path kPackage = "quillon-1.1.0.zip";

// Each case spoils a good publication one way; the installation must come out of the
// refusal byte-identical, work folder included.
TEST_F(UpdateEndToEnd, RefusalsLeaveTheInstallationByteIdentical)
{
    // Faults in the manifest end with 2 and faults in the package with 1, so the code also shows
    // how far the updater got before it refused.
    const Refusal cases[] = {
        {"tampered_package", [](UpdateEndToEnd& t) { flipByte(t.site / kPackage, 5000); }, 1, "SHA-256"},
        {"tampered_manifest",
                 [](UpdateEndToEnd& t) {
                     std::string text = readFileBytes(t.site / "version.ini");
                     // The replacement has the same length and leaves a well-formed manifest that
                     // its signature no longer covers.
                     text.replace(text.find("1.1.0"), 5, "1.1.1");
                     writeFileBytes(t.site / "version.ini", text);
                 },
                 2, "not signed"},
        {"manifest_without_signature", [](UpdateEndToEnd& t) { fs::remove(t.site / "version.ini.sig"); }, 2,
                 "signature is missing"},
        {"package_signature_of_other_bytes",
                 [](UpdateEndToEnd& t) {
                     // Made with the right key but over other bytes, so checking only who signed
                     // would accept it.
                     writeFileBytes(t.site / "quillon-1.1.0.zip.sig", *update::signDetached("other", t.key.secretKey));
                 },
                 1, "not signed"},
        {"wrong_key",
                 [](UpdateEndToEnd& t) {
                     std::string other = (t.root / "other.key").string();
                     writeFileBytes(other, update::generateKeyPair().secretKey);
                     // Everything is published again and signed consistently, but with a key whose
                     // public half the installation does not have.
                     t.publish(t.trees / "1.1.0", "1.1.0", {}, other);
                 },
                 2, "not signed"},
        {"expired_manifest",
                 [](UpdateEndToEnd& t) { t.publish(t.trees / "1.1.0", "1.1.0", {"--expires", "2001-01-01"}); }, 2,
                 "expired"},
        {"oversize_download",
                 [](UpdateEndToEnd& t) {
                     std::string bytes = readFileBytes(t.site / kPackage);
                     // The manifest still announces the original size; the 100000 extra bytes go
                     // beyond it.
                     writeFileBytes(t.site / kPackage, bytes + std::string(100000, 'x'));
                 },
                 1, "larger than"},
        {"truncated_download", [](UpdateEndToEnd& t) { t.server->truncate("/quillon-1.1.0.zip", 3000); }, 1,
                 "cannot download"},
        {"server_down",
                 [](UpdateEndToEnd& t) {
                     // Nothing listens on this port, so the connection itself fails; in the 404
                     // cases below the server does answer.
                     t.manifestOverride = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/version.ini";
                 },
                 2, "cannot download"},
        {"manifest_404", [](UpdateEndToEnd& t) { t.server->answerStatus("/version.ini", 404); }, 2,
                 "answered 404"},
        {"package_404", [](UpdateEndToEnd& t) { t.server->answerStatus("/quillon-1.1.0.zip", 404); }, 1,
                 "answered 404"},
    };
    installOld();
    TreeSnapshot before = snapshotTree(prefix);
    publishNew();
    // An untouched copy of the good publication, from which each case starts.
    fs::path published = root / "published";
    fs::copy(site, published, fs::copy_options::recursive);
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        // Puts back everything a case may have changed: site files, statuses, truncation and
        // manifest address. Status 200 and a cut at npos act as if nothing was set. Without this,
        // a case could be refused because of the one before it.
        fs::remove_all(site);
        fs::copy(published, site, fs::copy_options::recursive);
        server->answerStatus("/version.ini", 200);
        server->answerStatus("/quillon-1.1.0.zip", 200);
        server->truncate("/quillon-1.1.0.zip", std::string::npos);
        manifestOverride.clear();
        refusal.spoil(*this);
        ChildResult yes = runUpdate({"--yes"});
        EXPECT_EQ(yes.exitCode, refusal.exitCode) << yes.out << yes.err;
        EXPECT_THAT(yes.err, HasSubstr(refusal.says));
        // Unlike the tests that pass false, this comparison includes the work folder, so a refused
        // run may not leave a partial download there.
        EXPECT_EQ(snapshotTree(prefix), before);
    }
}

} // namespace
} // namespace quillon::test

namespace quillon::test {
namespace {

// The serial decides here, not the version: 1.1.0 is newer than the installed 1.0.0, but its
// serial 99 is below the 100 already seen.
TEST_F(UpdateEndToEnd, ReplayedOlderManifestIsRefused)
{
    installOld();
    publish(makeTree("1.2.0"), "1.2.0", {"--serial", "100"});
    // A mere check is enough for the updater to remember the serial; nothing is installed.
    ChildResult seen = runUpdate({"--check"});
    ASSERT_EQ(seen.exitCode, 0) << seen.err;
    TreeSnapshot before = snapshotTree(prefix);
    // An older, validly signed manifest still offers something newer than what is installed.
    publish(makeTree("1.1.0"), "1.1.0", {"--serial", "99"});
    ChildResult yes = runUpdate({"--yes"});
    EXPECT_EQ(yes.exitCode, 2) << yes.err;
    EXPECT_THAT(yes.err, HasSubstr("replay"));
    EXPECT_EQ(snapshotTree(prefix), before);
}

// A package with entries the extraction must refuse, and a piece of the message that shows which
// check refused it.
struct Hostile {
    const char* name;
    std::vector<update::ZipEntry> entries;
    const char* says;
};

// File type 0120000 marks a symbolic link, and 0777 are its permissions. The entry's data is then
// the link's target.
constexpr unsigned kLink = 0120777;

// Each package is properly signed: only the extraction's own checks stand in the way.
TEST_F(UpdateEndToEnd, HostilePackagesAreRefusedWithoutTouchingAnything)
{
    // Where a package has two entries, their order matters: the link comes first, so that the
    // second entry would be written through it to the outside folder. The zeros make 8 MiB that
    // shrink to very little in the archive. The work folder entry would plant a transaction record
    // claiming a finished install.
    const Hostile cases[] = {
        {"dot_dot", {{"../../../../../escaped.txt", {}, "x"}}, "\"..\""},
        {"absolute_path", {{"/tmp/quillon-absolute-escape.txt", {}, "x"}}, "absolute path"},
        {"symlink_entry", {{"bin/quillon", {}, "/bin/sh", kLink}}, "link"},
        {"link_in_tree_pointing_out",
         {{"share/quillon/out", {}, "@OUTSIDE@", kLink}, {"share/quillon/out/planted.txt", {}, "x"}},
         "link"},
        {"huge_ratio", {{"share/quillon/zeros.bin", {}, std::string(8 << 20, '\0')}}, "expands too much"},
        {"backslash_path", {{"..\\..\\escaped.txt", {}, "x"}}, "backslash"},
        {"twice_the_same_name", {{"lib/libdemo.so.1", {}, "a"}, {"lib/libdemo.so.1", {}, "b"}}, "twice"},
        {"work_folder_entry", {{"share/quillon/.update/transaction", {}, "state=installed\n"}}, "work folder"},
    };
    installOld();
    fs::create_directories(root / "outside");
    TreeSnapshot before = snapshotTree(prefix);
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        std::vector<update::ZipEntry> entries = hostile.entries;
        // The package needs a list of its files, without folder entries. With it the package is
        // complete in form, and the refusal has to come from the entry itself.
        std::vector<update::ZipEntry> listed;
        for (const auto& e : entries)
            if (e.name.back() != '/')
                listed.push_back(e);
        entries.insert(entries.begin(), {"updatefiles.ini", {}, update::updateFilesIni("1.1.0", "", listed, {})});
        // The target depends on the temporary root, so the table holds a marker that is replaced
        // here.
        for (auto& e : entries)
            if (e.data == "@OUTSIDE@")
                e.data = (root / "outside").string();
        std::string error;
        std::string package = (site / "quillon-1.1.0.zip").string();
        ASSERT_TRUE(update::writeZip(package, entries, error)) << error;
        // Expires an hour from now, so that the manifest's age is not the reason for the refusal.
        update::ReleaseInfo info {"1.1.0", "", 1, std::time(nullptr) + 3600, ""};
        ASSERT_TRUE(update::publishPackage(package, info, key.secretKey, site.string(), error)) << error;

        ChildResult yes = runUpdate({"--yes"});
        EXPECT_EQ(yes.exitCode, 1) << yes.out << yes.err;
        EXPECT_THAT(yes.err, HasSubstr(hostile.says));
        EXPECT_EQ(snapshotTree(prefix), before);
        EXPECT_TRUE(fs::is_empty(root / "outside"));
        // Five levels up from share/quillon/.update/staging is the folder that holds the prefix,
        // which is where the first case would land.
        EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    }
}

TEST_F(UpdateEndToEnd, PrefixThisUserCannotWriteIsLeftToThePackageManager)
{
    installOld();
    publishNew();
    TreeSnapshot before = snapshotTree(prefix);
    ChildResult yes;
    // Permission bits do not stop root, so making bin read-only would prove nothing there.
    if (::getuid() == 0) {
        // Root may write anywhere: run the updater as an unprivileged user instead.
        fs::permissions(root, fs::perms(0755));
        // The other user still needs a state folder it can write to; only the installation is
        // meant to be closed to it.
        fs::permissions(root / "state", fs::perms(0777));
        yes = runChild({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (prefix / "bin/update").string(),
                        "--manifest", manifestUrl(), "--yes"},
                       root / "state");
    } else {
        fs::permissions(prefix / "bin", fs::perms(0555));
        yes = runUpdate({"--yes"});
        // Restored before the assertions, so that the temporary folder can be deleted even when
        // one of them fails.
        fs::permissions(prefix / "bin", fs::perms(0755));
    }
    EXPECT_EQ(yes.exitCode, 1) << yes.out << yes.err;
    EXPECT_THAT(yes.err, HasSubstr("package manager"));
    EXPECT_EQ(snapshotTree(prefix), before);
}

// A kill -9 at any point of an update, then the next run: the installation is the old
// version or the new one, whole, never a mix.
TEST_F(UpdateEndToEnd, KillAtEveryStepThenRerunGivesOldOrNew)
{
    installOld();
    fs::path oldTree = trees / "1.0.0";
    // Both expected trees leave out the work folder, whose content depends on where the kill
    // happened.
    TreeSnapshot oldVersion = snapshotTree(prefix, false);
    fs::path newTree = publishNew();
    TreeSnapshot newVersion = snapshotTree(newTree);
    // The package does not bring an updater, so the installed one stays; without this line the new
    // tree would lack an entry the installation has.
    newVersion["bin/update"] = oldVersion.at("bin/update"); // not in this package
    // An unreachable server keeps the second run from installing anything, so what is compared
    // afterwards is the work of the recovery alone.
    std::string downServer = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/version.ini";

    // expectNew says which version the recovery must give. Even after the last rename, swap:12, it
    // is the old one: only an update that got as far as "installed" is kept.
    struct Point {
        std::string name;
        bool expectNew;
    };
    // The swap's renames: after the first kept copy, the first replacement, one in the
    // middle, the added file and the last (the removal). The swap test of the transaction
    // stops after every single rename.
    std::vector<Point> points {{"downloaded", false}, {"extracted", false}, {"staged", false}, {"stopped", false},
                               {"swap:1", false},     {"swap:2", false},    {"swap:6", false},  {"swap:11", false},
                               {"swap:12", false},    {"installed", true}};

    // The swap has 12 renames here: five replacements, each a kept copy and then the new file,
    // make 1 to 10, the added file is 11 and the removal 12. So swap:6 falls after the third
    // replacement.
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        install(oldTree);
        ::setenv("QUILLON_UPDATE_TEST_KILL_AT", point.name.c_str(), 1);
        ChildResult killed = runUpdate({"--yes", "--no-restart"});
        ::unsetenv("QUILLON_UPDATE_TEST_KILL_AT");
        // Also proves that the kill point was reached; a name the updater does not know would let
        // the update run to its end.
        ASSERT_EQ(killed.exitCode, kKilled) << killed.out << killed.err;
        // The next run recovers before it even reaches the (unreachable) server.
        ChildResult rerun = runUpdate({"--yes", "--no-restart"}, downServer);
        // The 2 comes from the server that cannot be reached, after the recovery is done, and does
        // not mean that the recovery failed.
        EXPECT_EQ(rerun.exitCode, 2) << rerun.err;
        EXPECT_EQ(snapshotTree(prefix, false), point.expectNew ? newVersion : oldVersion);
        EXPECT_FALSE(fs::exists(journal()));
    }
}

// The silent version makes the updater roll back by itself, and the kill interrupts that rollback.
// The next run must finish it and not resume the update.
TEST_F(UpdateEndToEnd, KillDuringRollbackThenRerunGivesTheOldVersion)
{
    ::setenv("QUILLON_UPDATE_TEST_START_MS", "300", 1);
    installOld();
    startProgram();
    TreeSnapshot oldVersion = snapshotTree(prefix, false);
    publishNew("silent");
    ::setenv("QUILLON_UPDATE_TEST_KILL_AT", "rollback:4", 1);
    ChildResult killed = runUpdate({"--yes"});
    ::unsetenv("QUILLON_UPDATE_TEST_KILL_AT");
    ASSERT_EQ(killed.exitCode, kKilled) << killed.out << killed.err;
    // The server is up but has no such file, so the manifest cannot be fetched and only the
    // recovery can change the installation.
    ChildResult rerun = runUpdate({"--yes", "--no-restart"}, manifestUrl() + ".missing");
    EXPECT_THAT(rerun.out, HasSubstr("was undone"));
    EXPECT_EQ(snapshotTree(prefix, false), oldVersion);
}

} // namespace
} // namespace quillon::test

namespace quillon::test {
namespace {

using ReleaseTool = UpdateFixture;

TEST_F(ReleaseTool, KeygenWritesAPrivateKeyOnceAndPrintsItsPublicHalf)
{
    std::string keyPath = (root / "new.key").string();
    ChildResult made = runChild({buildPath("update/quillon-release"), "keygen", "--out", keyPath}, root);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
    // Only the owner may read or write the private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string printed = made.out.substr(0, made.out.find('\n'));
    // The first line of the output is the public key; deriving it again from the file shows that
    // the two belong together.
    EXPECT_EQ(update::publicKeyOf(readFileBytes(keyPath)), printed);

    // A second run on the same path must fail. Overwriting the key would leave installations with
    // a public key that nothing can be signed for any more.
    ChildResult again = runChild({buildPath("update/quillon-release"), "keygen", "--out", keyPath}, root);
    EXPECT_NE(again.exitCode, 0);
    EXPECT_THAT(again.err, HasSubstr("never overwritten"));
    EXPECT_EQ(update::publicKeyOf(readFileBytes(keyPath)), printed);
}

// The updater refuses link entries, so pack must store a link within the tree as a copy of its
// target and cannot accept one that leads outside.
TEST_F(ReleaseTool, PackCopiesLinksInsideTheTreeAndRefusesLinksOut)
{
    fs::path tree = makeTree("2.0.0");
    // The target is relative to the link's own folder, so it stays inside the tree wherever the
    // tree lies.
    fs::create_symlink("libdemo.so.1", tree / "lib/libdemo.so");
    publish(tree, "2.0.0");
    install(makeTree("1.0.0"));
    ChildResult yes = runUpdate({"--yes", "--no-restart"});
    ASSERT_EQ(yes.exitCode, 0) << yes.err;
    // Installed as a regular file with the content of libdemo.so.1.
    EXPECT_FALSE(fs::is_symlink(prefix / "lib/libdemo.so"));
    EXPECT_EQ(readFileBytes(prefix / "lib/libdemo.so"), "demo library 2.0.0\n");

    fs::create_symlink("/etc/passwd", tree / "share/quillon/passwd");
    ChildResult refused = runChild({buildPath("update/quillon-release"), "pack", "--version", "2.0.1", "--from",
                                    tree.string(), "--key", keyFile, "-o", (root / "out").string()},
                                   root);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("does not point to a file inside"));
    // A refused pack leaves no package behind that could be published by mistake.
    EXPECT_FALSE(fs::exists(root / "out/quillon-2.0.1.zip"));
}

} // namespace
} // namespace quillon::test
