#pragma once
// What generate, batch and login share: the exit codes, their common options, reaching the
// service (the embedded default included), writing results, and the progress display.

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "jobs/batch_worker.h"
#include "jobs/job_events.h"
#include "jobs/service_account.h"
#include "jobs/service_endpoint.h"
#include "platform/settings_store.h"
#include "platform/stop_signals.h"
#include "subtitle/subtitle_entry.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillon::cli {

// What a service command (generate, batch, login) accepts besides --help, --codepage and --server.
struct ServiceCommandSyntax {
    const char* name;                // "generate", for messages
    const char* usage;               // printed before the exit codes by --help, alone on misuse
    size_t operandCount;             // positional arguments required
    bool takesOutput = false;        // -o / --output
    std::vector<const char*> flags;  // such as "--force"
    bool takesReport = false;        // --report FILE
};

// A service command's arguments once its options are taken out.
struct ServiceCommandLine {
    platform::SettingsStore settings;
    jobs::ServiceEndpoint endpoint;
    std::optional<std::string> output;
    std::vector<std::string> flagsGiven;
    Arguments operands; // without "--"
    std::optional<std::string> report;  // --report FILE

    bool hasFlag(const char* flag) const;
};

// Reads the command line the service commands share. Nullopt when the command should end
// at once with `exitCode`: 0 after --help, kExitUsage after a message on stderr.
std::optional<ServiceCommandLine> parseServiceCommandLine(const Arguments& arguments,
                                                          const ServiceCommandSyntax& syntax, int& exitCode);

// Makes sure the service can be reached (starting the embedded one when needed) and logs
// in. Messages go to stderr; on failure `exitCode` says why.
// A stop request ends the start-up wait or the login (exitCode is then 0 and the caller
// takes its own stop code).
std::optional<jobs::ServiceLogin> openServiceSession(const jobs::ServiceEndpoint& endpoint,
                                                     platform::SettingsStore& settings, int& exitCode,
                                                     std::stop_token stop = {});

// The same for a command that Ctrl-C and SIGTERM stop: nullopt when the command cannot go
// on, with `exitCode` set; after a stop, which it reports, 128 + the signal.
std::optional<jobs::ServiceLogin> openStoppableSession(ServiceCommandLine& command,
                                                       const platform::StopOnSignals& signals, int& exitCode);

// True when the path ends in .srt, .ass or .vtt (any case).
bool isSubtitleOutputPath(const std::string& path);

// Writes the cues in the format the extension names. Empty on success, else the reason.
std::string writeSubtitleFile(const std::string& path, const subtitle::SubtitleList& cues);

// Writes which of the cues to check (the service marks them) as JSON to `path` (code page),
// naming `media` (code page). Empty on success, else the reason.
std::string writeCheckReportFile(const std::string& path, const std::string& media, const subtitle::SubtitleList& cues);

// The exit code for a job's outcome (kExitStopped for a cancelled one).
int exitCodeForJob(const jobs::JobOutcome& outcome);

// A UTF-8 text as the terminal shows it (the locale's charset), control characters
// other than line ends and tabs shown as '?'.
std::string forTerminal(const std::string& utf8);

// Progress on stderr: a bar with the stage and percentage on a terminal, one line per
// stage change otherwise. Failures are printed as they happen. Events come from the job's
// thread; the command reads elapsed() only after the job or batch is over.
class ProgressDisplay : public jobs::JobObserver {
public:
    ProgressDisplay();
    ~ProgressDisplay() override;

    void batchStarted(size_t jobCount) override;
    void stageChanged(size_t job, jobs::JobStage stage) override;
    void progressed(size_t job, jobs::JobStage stage, int64_t done, int64_t total) override;
    void jobFinished(size_t job, const jobs::JobOutcome& outcome) override;
    void batchFinished(const jobs::BatchSummary& summary) override;

    // The batch's elapsed time as "%02d:%02d:%02d", once it finished.
    const std::string& elapsed() const { return m_elapsed; }
    // How many progress events arrived (for tests of the throttle).
    size_t progressEvents() const { return m_progressEvents; }

    // The media path (code page) of each job, to name it in failure lines.
    void nameJobs(std::vector<std::string> mediaPaths) { m_mediaPaths = std::move(mediaPaths); }

    // Ends the bar's line so that other output starts on a line of its own.
    void finishLine();

private:
    void setStatus(const std::string& utf8Text);
    void draw();

    bool m_terminal;
    bool m_lineOpen = false;
    std::string m_status;
    std::string m_percent;
    std::string m_drawn;
    int m_bar = 0; // 0..kBarMaximum
    size_t m_progressEvents = 0;
    std::vector<std::string> m_mediaPaths;
    std::string m_elapsed = "00:00:00";
};

} // namespace quillon::cli
