#pragma once
// `CUpdater` keeps an installation current: it checks the signed manifest, downloads and
// checks the signed package, stages it, stops the installation's programs, swaps the new
// files in, restarts the main program and rolls back when it does not come up. Every
// refusal leaves the installation as it was. Progress goes out through UpdateProgress;
// the updater never waits on its front end.

#include "update/install_transaction.h"
#include "update/installation.h"
#include "update/manifest.h"
#include "update/program_control.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace quillon::update {

// Indexes of the window's texts in "update.ini" (section per language), in file order.
enum UpdateText {
    IDS_FIND_NEW_VER,
    IDS_CONNECT_SERVER,
    IDS_DOWNLOAD_FILE,
    IDS_CHECK_UPDATE_FILES,
    IDS_COPY_FILES,
    IDS_DELETE_TEMP_FILES,
    IDS_FINISH,
    IDS_NEED_REBOOT,
    IDS_BTN_CANCEL,
    IDS_BTN_OK,
    IDS_CAPTION,
    IDS_DOWNLOAD_FAIL,
    kUpdateTextCount
};
extern const char* const kUpdateTextKeys[kUpdateTextCount];

struct UpdaterConfig {
    Installation installation;
    std::string manifestUrl;
    std::string publicKey;   // base64 Ed25519 key of the publisher
    std::string stateFolder; // where the serial numbers seen are kept
    ProgramControlTimes times;
    uint64_t maxPackageBytes = uint64_t(1) << 30;
    std::function<std::time_t()> now;
    // Called at named points of an update ("downloaded", "swap", ...); tests end the
    // process there to prove that the next run recovers.
    std::function<void(const char* point)> checkpoint;
};

struct UpdateProgress {
    std::function<void(UpdateText)> step;
    std::function<void(uint64_t received, uint64_t total)> download;
};

struct CheckOutcome {
    enum class Status { Newer, UpToDate, Failed };
    Status status = Status::Failed;
    std::string message;          // why it failed, or what is on offer
    std::string installedVersion;
    Manifest manifest;
    std::string packageUrl;       // the manifest's package address, resolved
};

struct RunOutcome {
    enum class Status {
        Installed,  // the new version is in place (and started, when asked)
        Refused,    // nothing was changed
        RolledBack, // the new version was put in and taken out again; the old one is whole
    };
    Status status = Status::Refused;
    std::string message;
    bool programStopped = false; // the main program was stopped and is not running now
};

class CUpdater {
public:
    explicit CUpdater(UpdaterConfig config);
    ~CUpdater();

    const UpdaterConfig& config() const { return m_config; }

    // The installed version ("main"/"version" of update.ini).
    std::string installedVersion() const;

    // Finishes or undoes an update that a crash or kill interrupted. With `restart`, an
    // installed but unconfirmed version is started and confirmed first. Returns what it
    // did ("" when there was nothing to do); `ok` false when it could not.
    std::string Recover(bool restart, bool& ok);

    CheckOutcome CheckVersion();

    struct RunOptions {
        // Start the main program afterwards: always, or only when it was running before.
        bool restart = true;
        bool startEvenIfNotRunning = false;
    };
    RunOutcome Run(const CheckOutcome& check, const RunOptions& options, const UpdateProgress& progress = {});

private:
    bool lockWork(std::string& error);
    void checkpoint(const char* point) const;
    std::string prepareUpdateIni(const std::string& stagingFolder, const std::string& version,
                                 const std::string& description, bool listed, std::string& error) const;

    UpdaterConfig m_config;
    int m_lock = -1;
};

} // namespace quillon::update
