/*
 * Checks a user name and password against the recognition service, remembers them once they are
 * accepted, and forgets them on logout. Login reads the password before it starts or probes the
 * service, and opens a session only as proof, closing it again before saving. Both commands locate
 * the stored entry through the same loginPlace call on settings and endpoint, so a logout clears
 * what a login to that endpoint saved.
 */
#include "cli/commands.h"
#include "cli/job_support.h"

#include "jobs/embedded_service.h"
#include "jobs/service_probe.h"
#include "text/code_page.h"
#include "platform/credentials.h"
#include "platform/native_path.h"
#include "platform/terminal.h"

#include <sodium.h>

#include <cstdio>
#include <iostream>

namespace quillon::cli {
namespace {

const char kLoginUsage[] =
    "usage: quillon-cli login USER [--server ADDR:PORT] [--codepage NAME]\n"
    "\n"
    "Logs in to the recognition service as USER and remembers the login (protected,\n"
    "readable only by you) for later jobs on that service; it is never sent to another. The password is read from the terminal\n"
    "without echo, or as the first line of standard input when that is not a terminal.\n"
    "On loopback the local service is started first when nothing answers.\n"
    "\n";

const char kLogoutUsage[] =
    "usage: quillon-cli logout [--server ADDR:PORT]\n"
    "\n"
    "Forgets the login remembered for the service (by default the configured one).\n"
    "\n";

// Wipes a secret when it goes out of scope.
struct Secret {
    std::string text;
    ~Secret()
    {
        // sodium_memzero is used because a plain memset just before the string is freed may be
        // optimised away.
        if (!text.empty())
            sodium_memzero(text.data(), text.size());
    }
};

// Reads one line into `password`. False means that nothing could be read, while an empty line
// still counts as a password given.
bool readPassword(Secret& password)
{
    if (platform::standardInputIsTerminal()) {
        // The prompt goes to stderr to keep stdout free, and is left out for piped input.
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
    }
    bool got = false;
    {
        // The inner block limits the life of `hidden` to this one read.
        platform::HiddenTyping hidden;
        got = static_cast<bool>(std::getline(std::cin, password.text));
    }
    // getline removes only the line feed, so a piped line ending in CR LF would otherwise leave a
    // stray CR in the password.
    if (!password.text.empty() && password.text.back() == '\r')
        password.text.pop_back();
    return got;
}

} // namespace

int runLoginCommand(const Arguments& arguments)
{
    int exitCode = 0;
    auto command = parseServiceCommandLine(arguments, {"login", kLoginUsage, 1, false, {}}, exitCode);
    if (!command)
        return exitCode;
    const Arguments& args = command->operands;
    // The parser counts operands but an empty one still counts, so `login ""` has to be refused
    // here.
    if (args[0].empty()) {
        std::fputs(kLoginUsage, stderr);
        return kExitUsage;
    }
    const jobs::ServiceEndpoint& endpoint = command->endpoint;
    platform::SettingsStore& settings = command->settings;
    // A user name is sent in the code page, like every text for the service.
    std::string user = platform::fromNativePath(args[0]);
    Secret password;
    if (!readPassword(password)) {
        std::fprintf(stderr, "quillon-cli: no password given\n");
        return kExitUsage;
    }

    // This comes before the foreign-service check, which needs something answering at the
    // endpoint.
    jobs::ServiceCheck check = jobs::ensureServiceRunning(endpoint);
    if (check.state == jobs::ServiceState::Failed) {
        std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(check.error).c_str());
        return kExitNoService;
    }
    // The password goes only to a recognition service.
    if (std::string foreign = jobs::foreignServiceProblem(endpoint); !foreign.empty()) {
        std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(foreign).c_str());
        return kExitNoService;
    }
    jobs::ServiceAccess access = jobs::logIn(endpoint, user, password.text);
    if (!access.ok()) {
        std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(access.error).c_str());
        // A refused login ends with the library's own error number, not one of the kExit codes.
        return access.libraryError;
    }
    // The session has served its purpose once the login succeeded; later jobs log in anew with the
    // saved credentials.
    jobs::logOut(endpoint, access.login.session);
    // Reached only after a successful login, so a mistyped password never replaces a remembered
    // one. If saving fails, the command fails too, although the service accepted the login.
    if (!platform::SaveCredentials(settings, jobs::loginPlace(settings, endpoint), user, password.text)) {
        std::fprintf(stderr, "quillon-cli: logged in, but cannot remember the login in %s\n",
                     settings.filePath().c_str());
        return kExitNoLogin;
    }
    std::fprintf(stderr, "quillon-cli: logged in to %s as %s; the login is remembered\n", endpoint.text().c_str(),
                 args[0].c_str());
    return 0;
}

int runLogoutCommand(const Arguments& arguments)
{
    int exitCode = 0;
    // Logout takes no operands; the endpoint from the options or settings alone selects which
    // login is forgotten.
    auto command = parseServiceCommandLine(arguments, {"logout", kLogoutUsage, 0, false, {}}, exitCode);
    if (!command)
        return exitCode;
    platform::SettingsStore& settings = command->settings;
    if (!platform::ClearCredentials(settings, jobs::loginPlace(settings, command->endpoint))) {
        std::fprintf(stderr, "quillon-cli: cannot change %s\n", settings.filePath().c_str());
        return kExitOutput;
    }
    std::fprintf(stderr, "quillon-cli: the login remembered for %s is forgotten\n", command->endpoint.text().c_str());
    return 0;
}

} // namespace quillon::cli
