/*
 * Shared ground of the commands that use the recognition service: command line parsing, opening a
 * session, writing results, and showing progress. Parsing takes known options out of a copy of the
 * arguments until only operands remain, and the session step then uses the endpoint and settings
 * that parsing produced. Failures are reported on stderr where they are found and reach the caller
 * as an exit code, while the file writers return their error text instead. Text from outside
 * passes through forTerminal before it is shown.
 */
#include "cli/job_support.h"

#include "cli/job_texts.h"
#include "jobs/embedded_service.h"
#include "jobs/recognition_job.h"
#include "text/code_page.h"
#include "platform/native_path.h"
#include "platform/terminal.h"
#include "subtitle/check_report.h"
#include "subtitle/subtitle_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace quillon::cli {


namespace {

// Takes out the first match only and returns true; otherwise value stays as it was. missing is set
// when the name is the last argument, which the caller must tell apart from an option that is
// absent.
bool takeValueOption(Arguments& args, std::initializer_list<const char*> names, std::optional<std::string>& value,
                     bool& missing)
{
    missing = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // What follows "--" is an operand, even if it looks like one of the names.
        if (args[i] == "--")
            return false;
        for (const char* name : names) {
            std::string prefix = std::string(name) + "=";
            if (args[i] == name) {
                if (i + 1 >= args.size()) {
                    missing = true;
                    return false;
                }
                value = args[i + 1];
                args.erase(args.begin() + i, args.begin() + i + 2);
                return true;
            }
            // Only long names accept "=": --output=a.srt is taken, while -o=a.srt stays in args
            // and is later reported as an unknown option.
            if (name[1] == '-' && args[i].rfind(prefix, 0) == 0) {
                value = args[i].substr(prefix.size());
                args.erase(args.begin() + i);
                return true;
            }
        }
    }
    return false;
}

// Takes "--server ADDR:PORT" (or --server=...) out of args. The endpoint is the option's
// when given, else the settings'. False with a message when the value is not valid.
bool takeServerOption(Arguments& args, const platform::SettingsStore& settings, jobs::ServiceEndpoint& endpoint)
{
    std::optional<std::string> value;
    bool missing = false;
    takeValueOption(args, {"--server"}, value, missing);
    if (missing) {
        std::fprintf(stderr, "quillon-cli: --server needs ADDR:PORT (for example 127.0.0.1:30000)\n");
        return false;
    }
    // Without the option the settings decide, and no message is needed.
    if (!value) {
        endpoint = jobs::serviceEndpointFromSettings(settings);
        return true;
    }
    auto parsed = jobs::parseServiceEndpoint(*value);
    if (!parsed) {
        std::fprintf(stderr, "quillon-cli: '%s' is not ADDR:PORT with a dotted IPv4 address and a port 1-65535\n",
                     value->c_str());
        return false;
    }
    endpoint = *parsed;
    return true;
}

// Takes a flag such as "--force" out of args; true when it was there.
bool takeFlag(Arguments& args, const char* flag)
{
    auto found = std::find(args.begin(), args.end(), flag);
    if (found == args.end())
        return false;
    args.erase(found);
    return true;
}

// Takes "-o VALUE" / "--output VALUE" out of args. False with a message when the value is missing.
bool takeOutputOption(Arguments& args, std::optional<std::string>& value)
{
    bool missing = false;
    takeValueOption(args, {"-o", "--output"}, value, missing);
    if (missing)
        std::fprintf(stderr, "quillon-cli: -o needs a value\n");
    return !missing;
}

// Takes "--report FILE" out of args. False with a message when the value is missing.
bool takeReportOption(Arguments& args, std::optional<std::string>& value)
{
    bool missing = false;
    takeValueOption(args, {"--report"}, value, missing);
    if (missing)
        std::fprintf(stderr, "quillon-cli: --report needs a file name\n");
    return !missing;
}

// The first argument that looks like an option, for "unknown option" messages, or "".
std::string firstOption(const Arguments& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            return {};
        // A single "-" is not an option, so it stays an operand.
        if (a.size() > 1 && a[0] == '-')
            return a;
    }
    return {};
}

} // namespace

bool ServiceCommandLine::hasFlag(const char* flag) const
{
    return std::find(flagsGiven.begin(), flagsGiven.end(), flag) != flagsGiven.end();
}

// Returns nothing when the command should end, with exitCode saying how: 0 after help, kExitUsage
// otherwise. Messages have been printed by then, so the caller only returns the code.
std::optional<ServiceCommandLine> parseServiceCommandLine(const Arguments& arguments,
                                                          const ServiceCommandSyntax& syntax, int& exitCode)
{
    // Set in advance, so the early returns below need not repeat it.
    exitCode = kExitUsage;
    if (printHelpIfAsked(arguments, syntax.usage)) {
        exitCode = 0;
        return std::nullopt;
    }
    // operands starts as a copy of all the arguments and shrinks as options are taken out; args is
    // a reference to it, so the erasing works directly on the result.
    ServiceCommandLine line {platform::SettingsStore::openDefault(), {}, {}, {}, arguments, {}};
    Arguments& args = line.operands;
    // The chain stops at the first option that fails, so only one message appears. An option that
    // the syntax does not allow is not taken, and firstOption reports it as unknown.
    if (!takeCodePageOption(args) || !takeServerOption(args, line.settings, line.endpoint)
        || (syntax.takesOutput && !takeOutputOption(args, line.output))
        || (syntax.takesReport && !takeReportOption(args, line.report)))
        return std::nullopt;
    for (const char* flag : syntax.flags) {
        if (takeFlag(args, flag))
            line.flagsGiven.push_back(flag);
    }
    // Has to come after all known options and flags are removed, as whatever still looks like an
    // option is refused.
    if (std::string option = firstOption(args); !option.empty()) {
        std::fprintf(stderr, "quillon-cli: %s: unknown option '%s' (see quillon-cli %s --help)\n", syntax.name,
                     option.c_str(), syntax.name);
        return std::nullopt;
    }
    // Removed only now, because the steps before rely on it to know where options end.
    std::erase(args, "--");
    if (args.size() != syntax.operandCount) {
        std::fputs(syntax.usage, stderr);
        return std::nullopt;
    }
    exitCode = 0;
    return line;
}

// An empty result with exitCode 0 means the stop token ended the wait; nothing is printed then,
// and the caller has to supply the exit code. Other failures print their reason and set a code.
std::optional<jobs::ServiceLogin> openServiceSession(const jobs::ServiceEndpoint& endpoint,
                                                     platform::SettingsStore& settings, int& exitCode,
                                                     std::stop_token stop)
{
    exitCode = 0;
    jobs::ServiceCheck check = jobs::ensureServiceRunning(endpoint, std::chrono::seconds(30), stop);
    if (check.state == jobs::ServiceState::Cancelled)
        return std::nullopt;
    if (check.state == jobs::ServiceState::Failed) {
        std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(check.error).c_str());
        exitCode = kExitNoService;
        return std::nullopt;
    }
    if (check.state == jobs::ServiceState::Started)
        std::fprintf(stderr, "quillon-cli: started the local recognition service at %s (varnokd, pid %d)\n",
                     endpoint.text().c_str(), check.pid);

    jobs::ServiceAccess access = jobs::logInForJobs(endpoint, settings, stop);
    if (access.problem == jobs::AccessProblem::Cancelled)
        return std::nullopt;
    if (!access.ok()) {
        std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(access.error).c_str());
        // An error number from the client library becomes the exit status itself; the other
        // problems map to 84 when what answers is not the service, and to 85 for the rest.
        exitCode = access.problem == jobs::AccessProblem::Library ? access.libraryError
            : access.problem == jobs::AccessProblem::NotAService  ? kExitNoService
                                                                  : kExitNoLogin;
        return std::nullopt;
    }
    if (access.registered)
        std::fprintf(stderr, "quillon-cli: made the account '%s' on the local service; its login is remembered\n",
                     forTerminal(text::codePageToUtf8(access.login.userName)).c_str());
    exitCode = 0;
    return access.login;
}

// Wraps openServiceSession for commands that stop on signals, giving a cancelled wait its message
// and exit code.
std::optional<jobs::ServiceLogin> openStoppableSession(ServiceCommandLine& command,
                                                       const platform::StopOnSignals& signals, int& exitCode)
{
    auto login = openServiceSession(command.endpoint, command.settings, exitCode, signals.token());
    // Tested whatever the result was, so a signal that arrives as the login succeeds still stops
    // the command before any job starts.
    if (signals.signal() != 0) {
        std::fprintf(stderr, "quillon-cli: stopped\n");
        exitCode = signals.exitCode();
        return std::nullopt;
    }
    return login;
}

bool isSubtitleOutputPath(const std::string& path)
{
    return subtitle::subtitleFormatForPath(path).has_value();
}

// Returns an empty string on success, else the writer's reason. path is in the code page, so the
// title taken from it is converted to UTF-8.
std::string writeSubtitleFile(const std::string& path, const subtitle::SubtitleList& cues)
{
    auto format = subtitle::subtitleFormatForPath(path);
    std::string error;
    subtitle::SubtitleSaveOptions options;
    options.title = text::codePageToUtf8(subtitle::titleForPath(path));
    if (subtitle::writeSubtitles(path, cues, format.value_or(subtitle::SubtitleFormat::SubRip), options, &error) == 0)
        return {};
    return error;
}

std::string writeCheckReportFile(const std::string& path, const std::string& media, const subtitle::SubtitleList& cues)
{
    return subtitle::writeCheckReport(path, subtitle::checkReportOf(cues, text::codePageToUtf8(media)));
}

// A service failure passes the library's own number through, so scripts can tell the causes apart.
int exitCodeForJob(const jobs::JobOutcome& outcome)
{
    switch (outcome.ending) {
    case jobs::JobEnding::Generated: return 0;
    case jobs::JobEnding::Cancelled: return kExitInterrupted;
    case jobs::JobEnding::NoAudio: return kExitNoAudio;
    case jobs::JobEnding::ServiceFailed: return outcome.libraryError;
    case jobs::JobEnding::DataFormatError: return kExitDataFormat;
    }
    // Reached only if ending holds a value outside the listed ones.
    return kExitDataFormat;
}

std::string forTerminal(const std::string& utf8)
{
    // Texts from elsewhere (a service's log, a transcoder's output, file names) could
    // carry control sequences that move the cursor or retitle the terminal: those
    // characters are shown as '?'. Line ends and tabs stay.
    std::string clean;
    clean.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80
            && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (c1) {
            clean += '?';
            // Skips the second byte, which was replaced together with the first.
            ++i;
        } else if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) {
            clean += '?';
        } else {
            clean += static_cast<char>(c);
        }
    }
    // Converted only after the cleaning, because the test above reads UTF-8 bytes.
    std::string charset = text::localeCodePage();
    if (charset == "UTF-8")
        return clean;
    return text::convertEncoding(clean, "UTF-8", charset.c_str());
}

namespace {

// The value of m_bar for a full bar; draw() scales it down to the width on screen.
constexpr int kBarMaximum = 65535;

} // namespace

ProgressDisplay::ProgressDisplay()
    : m_terminal(platform::standardErrorIsTerminal())
{
}

// Leaves the cursor on a fresh line even when a command returns early.
ProgressDisplay::~ProgressDisplay()
{
    finishLine();
}

void ProgressDisplay::batchStarted(size_t)
{
    // Too small to fill a cell: 100 * 30 / 65535 is 0, so the bar starts empty.
    m_bar = 100;
    m_percent.clear();
    setStatus(kBatchStartText);
}

void ProgressDisplay::stageChanged(size_t, jobs::JobStage stage)
{
    // The percentage belonged to the stage before. The bar keeps its fill until the new stage
    // reports progress.
    m_percent.clear();
    setStatus(stageText(stage));
}

void ProgressDisplay::progressed(size_t, jobs::JobStage, int64_t done, int64_t total)
{
    ++m_progressEvents;
    // A total of 0 (an unreadable progress text) has no fraction to show.
    if (total <= 0)
        return;
    // Clamped, so a done value beyond total cannot push the bar past its width or the text past
    // 100%.
    double share = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    // Half done gives 32767 after truncation, and the text says (50%).
    m_bar = static_cast<int>(share * kBarMaximum);
    char percent[16];
    std::snprintf(percent, sizeof percent, "(%d%%)", static_cast<int>(share * 100.0));
    m_percent = percent;
    // Without a terminal the numbers are only remembered, so a log file gets no line per progress
    // event.
    if (m_terminal)
        draw();
}

// Prints failures only. Success and cancellation are reported by the commands themselves.
void ProgressDisplay::jobFinished(size_t job, const jobs::JobOutcome& outcome)
{
    if (outcome.generated() || outcome.ending == jobs::JobEnding::Cancelled)
        return;
    // Closes the progress line first, or the message would be appended to the bar.
    finishLine();
    std::string media = job < m_mediaPaths.size() ? m_mediaPaths[job] : std::string();
    std::string oneLine = jobFailureMessage(media, outcome);
    // A failure text may span several lines, but each error is kept to one line on stderr.
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    std::fprintf(stderr, "quillon-cli: job %zu: %s\n", job + 1, forTerminal(oneLine).c_str());
}

void ProgressDisplay::batchFinished(const jobs::BatchSummary& summary)
{
    m_bar = kBarMaximum;
    // Stored with or without a terminal, as the time is wanted after the batch too; only the
    // drawing depends on one.
    m_elapsed = formatElapsed(summary.elapsed);
    if (m_terminal) {
        m_status = kElapsedText;
        m_percent = m_elapsed;
        draw();
    }
}

void ProgressDisplay::setStatus(const std::string& utf8Text)
{
    bool changed = utf8Text != m_status;
    m_status = utf8Text;
    if (m_terminal) {
        // Without a terminal a line is written only when the text changes, so a stage announced
        // twice in a row is logged once.
        draw();
    } else if (changed && !utf8Text.empty()) {
        std::fprintf(stderr, "%s\n", forTerminal(utf8Text).c_str());
        std::fflush(stderr);
    }
}

void ProgressDisplay::draw()
{
    constexpr int kWidth = 30;
    // Multiplied in long long before dividing, so that the fraction is not lost. Half done, 32767
    // * 30 / 65535 gives 14 cells of '#' and 16 of '-'.
    int filled = static_cast<int>(static_cast<long long>(m_bar) * kWidth / kBarMaximum);
    std::string line = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] "
        + forTerminal(m_status) + " " + m_percent;
    // Skips a redraw that would change nothing. Once finishLine has closed the line, the same text
    // has to be drawn again.
    if (m_lineOpen && line == m_drawn)
        return;
    // Returns to the first column and erases to the end of the line, so nothing of a longer text
    // drawn before stays behind.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    m_drawn = line;
    m_lineOpen = true;
}

// Can be called repeatedly: the newline is written only while a drawn line is open, so without a
// terminal it does nothing.
void ProgressDisplay::finishLine()
{
    if (m_lineOpen) {
        std::fputc('\n', stderr);
        m_lineOpen = false;
    }
}

} // namespace quillon::cli
