#include "jobs/service_account.h"

#include "jobs/service_context.h"
#include "jobs/service_probe.h"
#include "text/code_page.h"
#include "platform/credentials.h"
#include "platform/file_lock.h"
#include "platform/user_dirs.h"

#include <sodium.h>
#include <varnok.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace quillon::jobs {
namespace {

constexpr int kUserDoesNotExist = VARNOK_ERROR_NO_SUCH_USER;
constexpr int kNameTaken = VARNOK_ERROR_NAME_TAKEN;

ServiceAccess libraryFailure(const std::string& what, int number)
{
    ServiceAccess access;
    if (number == VARNOK_ERROR_ABORTED) {
        access.problem = AccessProblem::Cancelled;
        access.libraryError = number;
        access.error = what + ": stopped";
        return access;
    }
    access.problem = AccessProblem::Library;
    access.libraryError = number;
    access.error = what + ": " + libraryErrorText(number);
    return access;
}

// errnum starts at 0 so a refusal without a number is not read as an earlier call's.
int failureNumber()
{
    return errnum != 0 ? errnum : 1;
}

ServiceAccess registerAccount(const ServiceEndpoint& endpoint, const std::string& user, const std::string& password,
                              std::stop_token stop)
{
    ServiceContext context(endpoint, stop);
    // Only a plain address is accepted; the mailbox of a local account is never used.
    std::string mailbox;
    for (char c : user)
        mailbox += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    std::string email = (mailbox.empty() ? std::string("user") : mailbox) + "@localhost.localdomain";
    errnum = 0;
    if (subtitle_regist(context.get(), user.c_str(), password.c_str(), email.c_str()) != 0)
        return libraryFailure("cannot register '" + text::codePageToUtf8(user) + "' at " + endpoint.text(),
                              failureNumber());
    return {};
}

std::string randomPassword()
{
    unsigned char bytes[18];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    std::string password(hex);
    sodium_memzero(bytes, sizeof bytes);
    sodium_memzero(hex, sizeof hex);
    return password;
}

} // namespace

std::string libraryErrorText(int number)
{
    return text::convertEncoding(subtitle_strerror(number), "GBK", "UTF-8");
}

ServiceAccess logIn(const ServiceEndpoint& endpoint, const std::string& userName, const std::string& password,
                    std::stop_token stop)
{
    ServiceContext context(endpoint, stop);
    char* session = nullptr;
    errnum = 0;
    if (subtitle_login(context.get(), userName.c_str(), password.c_str(), &session) != 0)
        return libraryFailure("cannot log in as '" + text::codePageToUtf8(userName) + "' at " + endpoint.text(),
                              failureNumber());
    ServiceAccess access;
    access.login.userName = userName;
    if (session) {
        access.login.session = session;
        sodium_memzero(session, std::char_traits<char>::length(session));
        std::free(session);
    }
    return access;
}

void logOut(const ServiceEndpoint& endpoint, const std::string& session)
{
    if (session.empty())
        return;
    ServiceContext context(endpoint, {});
    subtitle_logout(context.get(), session.c_str());
}

namespace {

// How long a run waits for another one's first-time set-up (registration included).
constexpr std::chrono::seconds kSetupPatience {60};

// Runs that set up the login at the same moment take turns; the lock lives beside the
// settings it protects. Cancelled or a problem when the turn did not come.
ServiceAccess takeSetupTurn(platform::FileLock& lock, const platform::SettingsStore& settings, std::stop_token stop)
{
    ServiceAccess access;
    std::string folder = settings.directory();
    if (platform::makeDirectories(folder) && lock.lock(folder + "/setup.lock", kSetupPatience, stop))
        return access;
    access.problem = stop.stop_requested() ? AccessProblem::Cancelled : AccessProblem::CannotRemember;
    access.error = "another program is setting up the login in " + folder + " and has not finished";
    return access;
}

bool rememberedLoginIs(const platform::SettingsStore& settings, const platform::LoginPlace& place,
                       const std::string& user, const std::string& password)
{
    std::string savedUser, savedPassword;
    bool same = platform::LoadCredentials(settings, place, savedUser, savedPassword) != 0 && savedUser == user
        && savedPassword == password;
    sodium_memzero(savedPassword.data(), savedPassword.size());
    return same;
}

// Logs in with the remembered login. When the local service does not know it (its data
// went), the account is made again with the same password; another run doing the same
// at this moment is no failure.
ServiceAccess logInRemembered(const ServiceEndpoint& endpoint, const platform::SettingsStore& settings,
                              const std::string& user, const std::string& password, std::stop_token stop)
{
    ServiceAccess access = logIn(endpoint, user, password, stop);
    if (access.ok() || access.libraryError != kUserDoesNotExist || !endpoint.isLoopback())
        return access;
    platform::FileLock lock;
    if (ServiceAccess turn = takeSetupTurn(lock, settings, stop); !turn.ok())
        return turn;
    ServiceAccess registered = registerAccount(endpoint, user, password, stop);
    if (!registered.ok() && registered.libraryError != kNameTaken)
        return access;
    access = logIn(endpoint, user, password, stop);
    access.registered = access.ok() && registered.ok();
    return access;
}

} // namespace

ServiceAccess logInForJobs(const ServiceEndpoint& endpoint, platform::SettingsStore& settings, std::stop_token stop)
{
    if (sodium_init() < 0) {
        ServiceAccess access;
        access.problem = AccessProblem::CannotRemember;
        access.error = "the cryptographic library cannot start";
        return access;
    }
    // Nothing is sent to a program that is not a recognition service, a login least of all.
    if (std::string foreign = foreignServiceProblem(endpoint, std::chrono::seconds(4), stop); !foreign.empty()) {
        ServiceAccess access;
        access.problem = AccessProblem::NotAService;
        access.error = foreign;
        return access;
    }
    if (stop.stop_requested()) {
        ServiceAccess access;
        access.problem = AccessProblem::Cancelled;
        access.error = "stopped";
        return access;
    }
    const platform::LoginPlace place = loginPlace(settings, endpoint);
    std::string user, password;
    if (platform::LoadCredentials(settings, place, user, password) != 0) {
        ServiceAccess access = logInRemembered(endpoint, settings, user, password, stop);
        sodium_memzero(password.data(), password.size());
        // A login saved before logins were kept per address names its address from now
        // on, so a later change of the configured service does not take it along.
        if (access.ok() && !settings.text(place.group, "server"))
            settings.setText(place.group, "server", place.server);
        return access;
    }

    if (!endpoint.isLoopback()) {
        ServiceAccess access;
        access.problem = AccessProblem::NoLogin;
        access.error = "no login is remembered for " + endpoint.text() + "; run 'quillon-cli login USER' first";
        return access;
    }
    // First-time set-up: one run at a time makes the account and remembers its login.
    platform::FileLock lock;
    if (ServiceAccess turn = takeSetupTurn(lock, settings, stop); !turn.ok())
        return turn;
    // The run that held the lock before this one may have finished the set-up.
    if (platform::LoadCredentials(settings, place, user, password) != 0) {
        ServiceAccess access = logInRemembered(endpoint, settings, user, password, stop);
        sodium_memzero(password.data(), password.size());
        return access;
    }
    user = text::utf8ToCodePage(platform::currentLoginName());
    if (user.empty())
        user = "quillon";
    password = randomPassword();
    // Remembered before the account exists: an account whose password we lost could
    // never be used again.
    if (!platform::SaveCredentials(settings, place, user, password)) {
        ServiceAccess access;
        access.problem = AccessProblem::CannotRemember;
        access.error = "cannot remember a login in " + settings.filePath();
        return access;
    }
    ServiceAccess registered = registerAccount(endpoint, user, password, stop);
    if (!registered.ok()) {
        // Stopped while waiting, the account may exist now: keep its password, so the
        // next run logs in (or registers it again, as for a service whose data went).
        // Otherwise only the login this run wrote is forgotten, never one saved since.
        if (registered.problem != AccessProblem::Cancelled && rememberedLoginIs(settings, place, user, password))
            platform::ClearCredentials(settings, place);
        sodium_memzero(password.data(), password.size());
        if (registered.libraryError == kNameTaken)
            registered.error += " (the local service already has this account; log in with 'quillon-cli login "
                + text::codePageToUtf8(user) + "')";
        return registered;
    }
    ServiceAccess access = logIn(endpoint, user, password, stop);
    sodium_memzero(password.data(), password.size());
    access.registered = access.ok();
    return access;
}

} // namespace quillon::jobs
