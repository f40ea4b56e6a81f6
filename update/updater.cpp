/*
 * Brings an installation to the version a signed manifest offers, and undoes the attempt when the
 * new version does not start. Recover comes first, because Run refuses while an earlier
 * transaction is still open. CheckVersion then produces the CheckOutcome that Run takes, and Run
 * goes on only when its status is Newer. The files themselves are moved by InstallTransaction,
 * whose state tells a later process how far an interrupted update came. Recover and Run share one
 * lock, which the CUpdater holds until it is destroyed.
 */
#include "update/updater.h"

#include "platform/file_image.h"
#include "platform/temp_folder.h"
#include "platform/user_dirs.h"
#include "update/http_fetch.h"
#include "update/my_ini_file.h"
#include "update/my_unzip.h"
#include "update/signature.h"
#include "update/update_lists.h"
#include "update/update_state.h"
#include "update/version_number.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::update {

// The order must follow the enum UpdateText, since the window loads its texts in this order and
// looks them up by enum value: IDS_DOWNLOAD_FAIL is 11 and so is the twelfth key. A key left out
// would still compile and leave a null pointer at the end.
const char* const kUpdateTextKeys[kUpdateTextCount] = {
    "IDS_FIND_NEW_VER",      "IDS_CONNECT_SERVER", "IDS_DOWNLOAD_FILE", "IDS_CHECK_UPDATE_FILES",
    "IDS_COPY_FILES",        "IDS_DELETE_TEMP_FILES", "IDS_FINISH",     "IDS_NEED_REBOOT",
    "IDS_BTN_CANCEL",        "IDS_BTN_OK",         "IDS_CAPTION",       "IDS_DOWNLOAD_FAIL",
};

namespace {

constexpr uint64_t kMaxManifestBytes = 64 * 1024;
// Serves for both signatures, the manifest's and the package's.
constexpr uint64_t kMaxSignatureBytes = 1024;
// Relative and with forward slashes, because Run compares it with the names in the package's
// update lists.
constexpr const char* kUpdateIni = "share/quillon/update.ini";

void report(const UpdateProgress& progress, UpdateText text)
{
    // Run's progress argument defaults to an empty struct, and calling an empty std::function
    // would throw.
    if (progress.step)
        progress.step(text);
}

RunOutcome refused(std::string message)
{
    RunOutcome outcome;
    outcome.status = RunOutcome::Status::Refused;
    outcome.message = std::move(message);
    return outcome;
}

} // namespace

CUpdater::CUpdater(UpdaterConfig config)
    : m_config(std::move(config))
{
    // Filled in once here, so that CheckVersion can call the clock without testing it; a caller
    // may set its own time.
    if (!m_config.now)
        m_config.now = [] { return std::time(nullptr); };
}

CUpdater::~CUpdater()
{
    // Closing the descriptor also gives up the lock; -1 means it was never taken.
    if (m_lock >= 0)
        ::close(m_lock);
}

void CUpdater::checkpoint(const char* point) const
{
    if (m_config.checkpoint)
        m_config.checkpoint(point);
}

std::string CUpdater::installedVersion() const
{
    return CMyIniFile(m_config.installation.updateIni()).GetString("main", "version", "");
}

bool CUpdater::lockWork(std::string& error)
{
    // Recover and Run may both ask on the same object. A second open and flock of the folder would
    // conflict with the lock this process already holds, so a lock once taken is simply kept.
    if (m_lock >= 0)
        return true;
    // The lock is on the installation's folder itself, so that taking it adds no file.
    const std::string& folder = m_config.installation.prefix;
    // A flock belongs to the open file, not to the process. Without O_CLOEXEC a program started by
    // the updater would inherit the descriptor and keep the folder locked after the updater has
    // ended.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a second updater fail at once instead of waiting for the first one to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = "another update of " + folder + " is running";
        return false;
    }
    m_lock = fd;
    return true;
}

std::string CUpdater::Recover(bool restart, bool& ok)
{
    ok = true;
    InstallTransaction transaction(m_config.installation);
    // This first look is taken without the lock, so the usual case of nothing to recover returns
    // without touching it. The state counts only once it is read again under the lock.
    InstallTransaction::State state = transaction.state();
    if (state == InstallTransaction::State::None)
        return {};
    std::string error;
    if (!lockWork(error)) {
        ok = false;
        return error;
    }
    state = transaction.state(); // another updater may have finished it meanwhile
    ProgramControl programs(m_config.installation, m_config.times);
    auto plan = transaction.plan();
    std::string toVersion = plan ? plan->toVersion : std::string();
    switch (state) {
    case InstallTransaction::State::None:
        return {};
    // No file of the installation has been replaced yet, so dropping the staged files is enough
    // and no program has to be stopped.
    case InstallTransaction::State::Staged:
        ok = transaction.discard(error);
        return ok ? "an update to " + toVersion + " that was interrupted before it changed anything was dropped"
                  : error;
    // The installation may hold a mix of old and new files. A half-done swap and a half-done
    // rollback are treated alike: both go back to the old version. Nothing is started again on
    // this path, even with `restart`.
    case InstallTransaction::State::Swapping:
    case InstallTransaction::State::Rolling:
        programs.stopAll(error);
        ok = transaction.rollBack(error);
        return ok ? "an interrupted update to " + toVersion + " was undone" : error;
    case InstallTransaction::State::Installed:
        break;
    }
    // The new version is whole. Keep it once it is known to start.
    if (restart && !programs.startReported()) {
        programs.stopAll(error);
        if (!programs.startAndConfirm(error)) {
            // Kept apart because stopAll and rollBack write to the same `error`, and the message
            // needs the reason the start failed.
            std::string why = error;
            programs.stopAll(error);
            ok = transaction.rollBack(error);
            // From now on CheckVersion reports this version as up to date; otherwise the next
            // check would offer it again and the same failed start would repeat.
            UpdateState(m_config.stateFolder, m_config.publicKey).noteFailedVersion(toVersion);
            if (restart)
                programs.startAndConfirm(error);
            return ok ? "version " + toVersion + " did not start (" + why + ") and was rolled back" : error;
        }
    }
    // Also reached when `restart` is false: the new version is then kept without having been
    // started.
    ok = transaction.finish(error);
    return ok ? "an interrupted update to " + toVersion + " was completed" : error;
}

CheckOutcome CUpdater::CheckVersion()
{
    CheckOutcome outcome;
    outcome.installedVersion = installedVersion();
    // Returns a copy of what has been gathered so far, so a failed check still carries the
    // installed version, and the manifest too when the failure comes after it was accepted.
    auto fail = [&](std::string message) {
        outcome.status = CheckOutcome::Status::Failed;
        outcome.message = std::move(message);
        return outcome;
    };
    if (!isPublicKey(m_config.publicKey))
        return fail("this build of the updater trusts no publisher key, so it installs no updates");
    if (m_config.manifestUrl.empty())
        return fail("no manifest address is set");
    std::string body, signature;
    if (FetchOutcome f = FetchBody(m_config.manifestUrl, body, kMaxManifestBytes); !f.ok)
        return fail(f.error);
    if (FetchOutcome f = FetchBody(m_config.manifestUrl + ".sig", signature, kMaxSignatureBytes); !f.ok)
        return fail("the manifest's signature is missing: " + f.error);
    // The signature covers the exact bytes received, so it is checked before the parser sees them.
    if (!verifyDetached(body, signature, m_config.publicKey))
        return fail("the manifest at " + m_config.manifestUrl + " is not signed by this installation's publisher");
    ManifestParse parsed = parseManifest(body);
    if (!parsed.manifest)
        return fail(parsed.error);
    const Manifest& manifest = *parsed.manifest;
    // The comparison is strict: a manifest that expires in this very second is still accepted.
    if (manifest.expires < m_config.now())
        return fail("the manifest expired on " + formatUtcTime(manifest.expires)
                    + "; the server is not publishing current updates");
    UpdateState state(m_config.stateFolder, m_config.publicKey);
    uint64_t highest = state.highestSerial();
    // An equal serial passes, since the same manifest is fetched again until a new one is
    // published. With 7 as the highest seen, 6 is refused while 7 and 8 go on.
    if (manifest.serial < highest)
        return fail("the manifest is older than one seen before (serial " + std::to_string(manifest.serial) + " < "
                    + std::to_string(highest) + "); it may be a replay");
    // Noted only after the signature, expiry and serial checks, so that a rejected manifest cannot
    // raise the mark and shut out later good ones.
    state.noteSerial(manifest.serial);
    outcome.manifest = manifest;
    outcome.packageUrl = resolveAddress(m_config.manifestUrl, manifest.packageAddress);
    if (outcome.packageUrl.empty())
        return fail("the manifest's package address \"" + manifest.packageAddress + "\" is not an address");
    if (std::string refusal = addressRefusal(outcome.packageUrl); !refusal.empty())
        return fail("the package address " + outcome.packageUrl + " is refused: " + refusal);
    // An installed version that is empty or malformed makes any well-formed offer newer. An offer
    // that is itself malformed is never newer and ends here as up to date.
    if (!isNewerVersion(manifest.version, outcome.installedVersion)) {
        outcome.status = CheckOutcome::Status::UpToDate;
        outcome.message = "version " + outcome.installedVersion + " is up to date (the server offers "
            + manifest.version + ")";
        return outcome;
    }
    // Only this exact version text is held back; the next newer version is offered as usual.
    if (state.failedVersion() == manifest.version) {
        outcome.status = CheckOutcome::Status::UpToDate;
        outcome.message = "version " + manifest.version + " did not start here before and was rolled back; "
                          "waiting for a newer one";
        return outcome;
    }
    outcome.status = CheckOutcome::Status::Newer;
    outcome.message = "version " + manifest.version + " is available (installed: "
        + (outcome.installedVersion.empty() ? std::string("none") : outcome.installedVersion) + ")";
    return outcome;
}

// Builds the update.ini that will be swapped in and writes it to the staging folder. Returns its
// name relative to the installation, ready for the list of files to place, or "" with `error` set.
std::string CUpdater::prepareUpdateIni(const std::string& stagingFolder, const std::string& version,
                                       const std::string& description, bool listed, std::string& error) const
{
    // The package may bring new window texts; the local choices (the manifest address)
    // stay, and the version is recorded in the same swap as the files.
    CMyIniFile installed(m_config.installation.updateIni());
    std::string stagedPath = stagingFolder + "/" + kUpdateIni;
    // With `listed` the package's own file is the base; otherwise it is the installed one, and an
    // update.ini that lies unlisted in the package is overwritten unread.
    CMyIniFile result = listed ? CMyIniFile(stagedPath) : installed;
    std::string manifest = installed.GetString("main", "manifest", "");
    // An installation without its own manifest address keeps the one the package brings, if there
    // is one.
    if (!manifest.empty())
        result.SetString("main", "manifest", manifest);
    result.SetString("main", "version", version);
    result.SetString("main", "version_desc", description);
    if (!platform::makeDirectories(stagingFolder + "/share/quillon", 0755) || !result.SaveAs(stagedPath)) {
        error = "cannot write " + stagedPath;
        return {};
    }
    return kUpdateIni;
}

// Works in three stretches that differ in how a failure is undone. Up to begin, the installation
// is untouched and clearing the work folders is enough. Between begin and swap, the staged
// transaction is discarded. From swap on, files may have been replaced, so the transaction is
// rolled back and the old program started again if a restart was wanted.
RunOutcome CUpdater::Run(const CheckOutcome& check, const RunOptions& options, const UpdateProgress& progress)
{
    if (check.status != CheckOutcome::Status::Newer)
        return refused("there is no newer version to install");
    const Manifest& manifest = check.manifest;
    if (std::string problem = m_config.installation.writeProblem(); !problem.empty())
        return refused(problem);
    std::string error;
    // Taken before the transaction's state is read, so that no other updater can change it between
    // the test below and the swap.
    if (!lockWork(error))
        return refused(error);
    InstallTransaction transaction(m_config.installation);
    if (transaction.state() != InstallTransaction::State::None)
        return refused("an interrupted update must be recovered first");
    if (!transaction.clearWorkFolders(error))
        return refused(error);

    std::string work = m_config.installation.workFolder();
    std::string downloadFolder = work + "/download";
    std::string staging = transaction.stagingFolder();
    // A refusal leaves the installation as it was: the work folder goes again when it
    // holds nothing from an earlier update.
    auto cleanUp = [&] {
        transaction.clearWorkFolders(error);
        ::rmdir(work.c_str());
    };
    // `message` is passed by value on purpose: callers hand in `error` itself, which cleanUp may
    // overwrite before the text is used.
    auto downloadFailed = [&](std::string message) {
        cleanUp();
        report(progress, IDS_DOWNLOAD_FAIL);
        return refused(std::move(message));
    };
    if (!platform::makeDirectories(downloadFolder, 0755) || !platform::makeDirectories(staging, 0755))
        return refused("cannot make the work folders in " + work + ": " + std::strerror(errno));

    // Download and prove the package before anything in it is used.
    report(progress, IDS_DOWNLOAD_FILE);
    std::string packagePath = downloadFolder + "/" + packageFileName(manifest.packageAddress);
    // The download may not exceed the size the manifest promises, even where the configured limit
    // is far higher: a promised 5 MB caps it at 5 MB under a limit of 1 GiB.
    uint64_t cap = std::min<uint64_t>(manifest.packageSize, m_config.maxPackageBytes);
    if (manifest.packageSize > m_config.maxPackageBytes)
        return downloadFailed("the package is larger than " + std::to_string(m_config.maxPackageBytes) + " bytes");
    FetchProgress onBytes = [&progress](uint64_t received, uint64_t total) {
        if (progress.download)
            progress.download(received, total);
        return true;
    };
    FetchOutcome fetched = DownloadFile(check.packageUrl, packagePath, cap, onBytes);
    if (!fetched.ok)
        return downloadFailed(fetched.error);
    std::string packageSignature;
    if (FetchOutcome f = FetchBody(check.packageUrl + ".sig", packageSignature, kMaxSignatureBytes); !f.ok)
        return downloadFailed("the package's signature is missing: " + f.error);
    struct stat st {};
    // The cap only bounds the download from above; this catches a file that came out too short.
    if (::stat(packagePath.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != manifest.packageSize)
        return downloadFailed("the package's size differs from the manifest's");
    if (fileSha256(packagePath).value_or("") != manifest.packageSha256)
        return downloadFailed("the package's SHA-256 differs from the manifest's");
    {
        // The package carries its own signature besides the hash in the manifest, and must pass
        // both. The block ends the image's life before unpacking begins.
        platform::FileImage image;
        if (image.load(packagePath, cap) != platform::FileImage::Status::Ok
            || !verifyDetached(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                               packageSignature, m_config.publicKey))
            return downloadFailed("the package is not signed by this installation's publisher");
    }
    checkpoint("downloaded");

    CMyUnZip unzip;
    UnzipLimits limits;
    if (!unzip.ExtractAll(packagePath, staging, limits))
        return downloadFailed("the package was refused: " + unzip.lastError());
    checkpoint("extracted");

    report(progress, IDS_CHECK_UPDATE_FILES);
    CMyIniFile listsFile(staging + "/updatefiles.ini");
    if (!listsFile.isOpen())
        return downloadFailed("the package holds no updatefiles.ini");
    UpdateLists lists = ReadUpdateLists(listsFile);
    // Compared as text, so "1.2" and "1.2.0" count as different here.
    if (lists.version != manifest.version)
        return downloadFailed("the package holds version \"" + lists.version + "\", the manifest promised "
                              + manifest.version);
    if (std::string problem = updateListsProblem(lists, staging); !problem.empty())
        return downloadFailed(problem);
    // Changed and added files are handled alike from here on: both are names to place from the
    // staging folder.
    std::vector<std::string> place = lists.modify;
    place.insert(place.end(), lists.add.begin(), lists.add.end());
    bool iniListed = std::find(place.begin(), place.end(), kUpdateIni) != place.end();
    std::vector<std::string> remove;
    for (const std::string& name : lists.del)
        if (name != kUpdateIni && std::find(place.begin(), place.end(), name) == place.end())
            remove.push_back(name);
    std::string iniName = prepareUpdateIni(staging, lists.version, lists.versionDesc, iniListed, error);
    if (iniName.empty())
        return downloadFailed(error);
    // Placed in every update, listed or not, so that the recorded version changes together with
    // the files; the test keeps it from appearing twice.
    if (!iniListed)
        place.push_back(iniName);
    if (!transaction.clearPrevious(error))
        return downloadFailed(error);
    InstallTransaction::Plan plan = transaction.makePlan(place, remove);
    plan.fromVersion = check.installedVersion;
    plan.toVersion = manifest.version;
    if (!transaction.begin(plan, error))
        return downloadFailed(error);
    checkpoint("staged");

    ProgramControl programs(m_config.installation, m_config.times);
    // Must be asked before stopAll, after which the answer would be lost.
    bool wasRunning = programs.anyRunning();
    if (!programs.stopAll(error)) {
        transaction.discard(error);
        cleanUp();
        return refused("the update was not installed: " + error);
    }
    checkpoint("stopped");
    // A program that was not running stays down unless startEvenIfNotRunning is set; without
    // `restart` nothing is started at all.
    bool restart = options.restart && (wasRunning || options.startEvenIfNotRunning);
    auto restartOld = [&] {
        // Has its own string because the caller may still need `error` for the outcome's message
        // after this call.
        std::string ignored;
        if (restart)
            programs.startAndConfirm(ignored);
    };

    report(progress, IDS_COPY_FILES);
    if (!transaction.swap(error, [&] { checkpoint("swap"); })) {
        // Saved first, since rollBack reuses `error`. The version is not noted as failed here: it
        // was never tried, so a later check may offer it again.
        std::string why = error;
        transaction.rollBack(error);
        restartOld();
        RunOutcome outcome;
        outcome.status = RunOutcome::Status::RolledBack;
        outcome.message = "the update could not be installed (" + why + "); the old version was restored";
        // True only if the program ran before and nobody was going to start it again.
        outcome.programStopped = wasRunning && !restart;
        return outcome;
    }
    checkpoint("installed");

    // Without a restart the new version counts as installed without a trial start.
    if (restart && !programs.startAndConfirm(error)) {
        std::string why = error;
        // Whatever the failed start left running must end before its files are swapped back.
        programs.stopAll(error);
        bool undone = transaction.rollBack(error, [&] { checkpoint("rollback"); });
        UpdateState(m_config.stateFolder, m_config.publicKey).noteFailedVersion(manifest.version);
        restartOld();
        RunOutcome outcome;
        outcome.status = RunOutcome::Status::RolledBack;
        outcome.message = "version " + manifest.version + " did not start (" + why + "); "
            + (undone ? "the old version was restored" : "restoring the old version failed: " + error);
        return outcome;
    }
    checkpoint("started");

    report(progress, IDS_DELETE_TEMP_FILES);
    transaction.finish(error);
    platform::removeTree(downloadFolder);
    RunOutcome outcome;
    outcome.status = RunOutcome::Status::Installed;
    outcome.message = "version " + manifest.version + " is installed";
    outcome.programStopped = wasRunning && !restart;
    return outcome;
}

} // namespace quillon::update
