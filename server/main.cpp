// varnokd: the recognition service, and its account administration commands.

#include "server/admin_command.h"
#include "server/align_job.h"
#include "server/payment_page.h"
#include "server/server.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifdef QUILLON_HAVE_ALIGNER
#include "align/aligner.h"
#endif

namespace {

using quillon::server::ServerConfig;

// fail() prints this on stderr and --help on stdout. The defaults quoted are plain text and main()
// itself sets only the data folder's, so a default changed elsewhere must be changed here by hand.
const char* const kUsage =
    "usage: varnokd [--listen ADDR:PORT] [--data DIR] [--local] [options]\n"
    "       varnokd user add NAME --email E | activate NAME | credit NAME SECONDS | show NAME [--data DIR]\n"
    "\n"
    "  --listen ADDR:PORT        IPv4 address and port (default 127.0.0.1:30000; port 0 picks one)\n"
    "  --data DIR                accounts and recordings (default ~/.local/share/varnokd)\n"
    "  --local                   one person on this machine: loopback only, registrations active\n"
    "                            at once, top-up requests credited\n"
    "  --starting-balance SEC    balance of a --local registration (default 360000 = 100 hours)\n"
    "  --port-file FILE          write the bound port to FILE once listening\n"
    "  --pid-file FILE           write this process's id to FILE once listening (removed at exit)\n"
    "  --session-hours H         how long a login lasts (default 168)\n"
    "  --idle-timeout SEC        close a connection that sends no request (default 30)\n"
    "  --stall-timeout SEC       close a request or upload that stops moving (default 60)\n"
    "  --align-jobs N            recordings aligned at once (default 1)\n"
    "  --align-time SEC          an alignment may take SEC plus FACTOR times the recording's\n"
    "  --align-time-factor N     length before it fails as timed out (defaults 300 and 10)\n"
    "  --align-threads N         threads per alignment (default: the aligner's choice)\n"
    "  --align-worker PROGRAM    the aligner's speech worker (default: quillon-align-worker beside varnokd)\n"
    "  --align-runner PROGRAM    runs each alignment as PROGRAM align-job (default: this varnokd)\n"
    "  --io-threads N            network threads (default 2)\n"
    "  --max-connections N       open connections accepted at once (default 1024)\n"
    "  --max-per-address N       open connections from one address (default 256); when full,\n"
    "                            the one that waited longest for its request makes room\n"
    "  --frame-timeout SEC       a request must arrive whole this soon after its first byte (default 10)\n"
    "  --user-storage-mb N       one account's recordings on disk; its oldest finished ones\n"
    "                            make room for new ones (default 4096)\n"
    "  --min-free-mb N           uploads stop before the disk has less free (default 256)\n"
    "  --sweep-interval SEC      how often uploads abandoned for a day are removed (default 3600)\n"
    "  --exit-when-idle SEC      stop after SEC seconds without a connection (default: never);\n"
    "                            the service also stops when its data folder disappears\n"
    "  --pay-listen ADDR:PORT    the top-up page (a --local service: the build's top-up address)\n"
    "  --pay-port-file FILE      write the top-up page's port to FILE once listening\n";

// Tries XDG_DATA_HOME, then HOME, and last a folder relative to the working directory. A variable
// set to an empty string counts as unset; otherwise XDG_DATA_HOME="" would give the relative path
// "varnokd".
std::filesystem::path defaultDataDir()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "varnokd";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local/share/varnokd";
    return "varnokd-data";
}

// True only when the whole text is one decimal number within low and high, both included. "12x",
// "+5", " 5" and empty text all fail, as does a number too big for long long. value may already
// hold the rejected number when the range check fails, so callers use it only after true.
bool parseNumber(const std::string& text, long long low, long long high, long long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool parseListen(const std::string& text, ServerConfig& config)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    long long port = 0;
    if (!parseNumber(text.substr(colon + 1), 0, 65535, port))
        return false;
    config.listenAddress = text.substr(0, colon);
    // Nothing is lost in the cast, as parseNumber has already held the port to 0..65535.
    config.port = static_cast<std::uint16_t>(port);
    return true;
}

// The build decides which function is returned. Without the aligner, each call returns a result
// with only its error set, so callers need no build check of their own and the other commands
// still work.
quillon::server::AlignFunction makeAligner()
{
#ifdef QUILLON_HAVE_ALIGNER
    return [](std::int64_t sampleCount, const quillon::align::SampleReader& read, std::string_view transcript,
              const quillon::align::AlignOptions& options, const quillon::align::AlignProgress& progress) {
        return quillon::align::alignTranscript(sampleCount, read, transcript, options, progress);
    };
#else
    return [](std::int64_t, const quillon::align::SampleReader&, std::string_view, const quillon::align::AlignOptions&,
              const quillon::align::AlignProgress&) {
        quillon::align::AlignResult result;
        result.error = "this varnokd was built without the aligner";
        return result;
    };
#endif
}

// Returns the exit status 2, so main() can report a bad command line and leave in one statement.
int fail(const std::string& message)
{
    std::fprintf(stderr, "varnokd: %s\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

// Runs one of three things: a single alignment (align-job), an account command (user) or the
// service. The first two return before the service's options are looked at, so those options are
// never checked for them.
int main(int argc, char** argv)
{
    // Writing to a socket or pipe whose reader has gone then fails with EPIPE, which the writer
    // can handle, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes that write fail (and its upload with it) instead of killing the service.
    std::signal(SIGXFSZ, SIG_IGN);
    // The store holds password hashes and the recordings are the users' own: keep both private.
    ::umask(077);
    std::vector<std::string> args(argv + 1, argv + argc);
    ServerConfig config;
    config.dataDir = defaultDataDir();

    // --data applies to the administration commands too.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        // Taken out before args[0] is tested, so "--data DIR user show NAME" reaches the user
        // command just as "user show NAME --data DIR" does. A --data without a value stays in
        // args, and so does a second one; the service's option loop then refuses it.
        if (args[i] == "--data") {
            config.dataDir = args[i + 1];
            // Erasing shifts the remaining arguments and invalidates iterators into them, so the
            // loop stops right after.
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            break;
        }
    }
    if (!args.empty() && args[0] == "align-job") {
        // The report goes to descriptor 3, which whoever starts this process must have opened. If
        // it is not open, fdopen fails and the job ends with status 2 before any alignment starts.
        std::FILE* report = ::fdopen(3, "w");
        if (!report)
            return 2;
        const int status = quillon::server::runAlignJob(makeAligner(), {args.begin() + 1, args.end()}, stdin, report);
        // A one-shot child: its outcome is written; nothing is gained by tearing down the aligner.
        std::fflush(nullptr);
        // _Exit runs no destructors or exit handlers and need not write out buffered streams, so
        // the flush above has to come first or the end of the report could be lost.
        std::_Exit(status);
    }
    if (!args.empty() && args[0] == "user")
        return quillon::server::runUserCommand(config.dataDir, {args.begin() + 1, args.end()}, stdin, stdout, stderr);

    // Has to come before the loop below, which has no case for the --pay- options and would refuse
    // them as bad.
    const auto payment = quillon::server::takePaymentOptions(args);
    if (!payment.error.empty())
        return fail(payment.error);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Returns the next argument and moves i onto it, so the loop's own step then passes over
        // it. At the end of the list it returns null and leaves i alone. The pointer stays valid
        // because args no longer changes.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        long long number = 0;
        // Leaves at once, before the page or the service is started; options after it are not
        // checked.
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--local") {
            config.local = true;
        } else if (option == "--listen") {
            const std::string* text = value();
            if (!text || !parseListen(*text, config))
                return fail("--listen needs ADDR:PORT");
        } else if (option == "--align-worker") {
            const std::string* text = value();
            if (!text)
                return fail("--align-worker needs a program");
            config.alignWorker = *text;
        } else if (option == "--align-runner") {
            const std::string* text = value();
            if (!text)
                return fail("--align-runner needs a program");
            config.alignRunner = *text;
        } else if (option == "--port-file") {
            const std::string* text = value();
            if (!text)
                return fail("--port-file needs a file");
            config.portFile = *text;
        } else if (option == "--pid-file") {
            const std::string* text = value();
            if (!text)
                return fail("--pid-file needs a file");
            config.pidFile = *text;
        } else {
            // Fetched before the option is known to exist, so that an unknown one can be reported
            // along with what follows it. This is harmless, as that path ends the program.
            const std::string* text = value();
            // Each test joins the name, the presence of a value and its range, so a missing,
            // malformed or out-of-range value falls through to the final else: "--io-threads 0"
            // reports "bad option --io-threads 0". Hours become seconds (168 gives 604800) and
            // megabytes become bytes by a shift of 20 (4096 gives 4294967296); the largest size
            // allowed, 1 << 30, becomes 2^50 and still fits in long long.
            if (option == "--starting-balance" && text && parseNumber(*text, 0, 0x7fffffff, number))
                config.startingBalance = number;
            else if (option == "--session-hours" && text && parseNumber(*text, 1, 24 * 365, number))
                config.sessionLifetime = number * 3600;
            else if (option == "--idle-timeout" && text && parseNumber(*text, 1, 3600, number))
                config.idleTimeout = std::chrono::seconds(number);
            else if (option == "--stall-timeout" && text && parseNumber(*text, 1, 3600, number))
                config.stallTimeout = std::chrono::seconds(number);
            else if (option == "--align-time" && text && parseNumber(*text, 0, 86400, number))
                config.alignTimeBase = std::chrono::seconds(number);
            else if (option == "--align-time-factor" && text && parseNumber(*text, 0, 1000, number))
                config.alignTimeFactor = int(number);
            else if (option == "--align-jobs" && text && parseNumber(*text, 1, 64, number))
                config.alignJobs = int(number);
            else if (option == "--align-threads" && text && parseNumber(*text, 0, 256, number))
                config.alignThreads = int(number);
            else if (option == "--io-threads" && text && parseNumber(*text, 1, 64, number))
                config.ioThreads = int(number);
            else if (option == "--max-connections" && text && parseNumber(*text, 1, 100000, number))
                config.maxConnections = int(number);
            else if (option == "--max-per-address" && text && parseNumber(*text, 1, 100000, number))
                config.maxPerAddress = int(number);
            else if (option == "--frame-timeout" && text && parseNumber(*text, 1, 3600, number))
                config.frameTimeout = std::chrono::seconds(number);
            else if (option == "--user-storage-mb" && text && parseNumber(*text, 1, 1 << 30, number))
                config.userStorageBytes = number << 20;
            else if (option == "--min-free-mb" && text && parseNumber(*text, 0, 1 << 30, number))
                config.minFreeBytes = number << 20;
            else if (option == "--sweep-interval" && text && parseNumber(*text, 1, 86400, number))
                config.sweepInterval = std::chrono::seconds(number);
            else if (option == "--exit-when-idle" && text && parseNumber(*text, 0, 7 * 86400, number))
                config.exitWhenIdle = std::chrono::seconds(number);
            else
                return fail("bad option " + option + (text ? " " + *text : std::string()));
        }
    }
    // Held in a variable although nothing reads it: a discarded result would be destroyed at the
    // end of this statement, before the service runs. This way it lives until runServer has
    // returned.
    const auto paymentPage = quillon::server::startPaymentPage(config, payment);
    // The service's result becomes the exit status of the process.
    return quillon::server::runServer(config);
}
