/*
 * Runs one user administration command against the store in a data directory. The verb and
 * argument count are checked before anything is created or opened, then credentials are
 * initialised, the store is opened, and one helper does the work. Results go to the out stream and
 * complaints to err. The return value is meant as an exit code: 0 for success, 2 for unusable
 * arguments or input, and 1 when the operation itself fails.
 */
#include "server/admin_command.h"

#include "server/account_service.h"
#include "server/account_text.h"
#include "server/credentials.h"
#include "server/digest.h"
#include "server/store.h"

#include <charconv>
#include <cstring>

namespace quillon::server {

namespace {

// Reads up to the first newline or the end of input, so a last line without a newline still
// counts. Anything after that line stays unread.
std::string readPasswordLine(std::FILE* in)
{
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line += char(c);
    // Input with CRLF line ends would otherwise leave a carriage return in the password and change
    // its digest.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

int addUser(Store& store, const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err)
{
    std::string name;
    std::string email;
    // Starts at 1 because args[0] is the verb. The name and --email may come in either order.
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A final --email without a value fails this test, is not accepted as a name because of
        // its dashes, and so ends as an unexpected argument. A second plain word ends there too,
        // as the name is already set.
        if (args[i] == "--email" && i + 1 < args.size())
            email = args[++i];
        else if (name.empty() && args[i].rfind("--", 0) != 0)
            name = args[i];
        else {
            std::fprintf(err, "varnokd user add: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    // The name and address are checked before standard input is read, so a mistyped command does
    // not wait for a password first.
    if (!isValidUserName(name)) {
        std::fprintf(err, "varnokd user add: a user name is 1-32 ASCII letters or digits\n");
        return 2;
    }
    if (!isValidEmail(email)) {
        std::fprintf(err, "varnokd user add: --email needs a valid address\n");
        return 2;
    }
    const std::string password = readPasswordLine(in);
    if (password.empty()) {
        std::fprintf(err, "varnokd user add: no password on standard input\n");
        return 2;
    }
    // The client hashes with MD5 before sending; the store keeps a hash of that digest.
    const auto hash = hashPassword(md5Hex(password));
    if (!hash) {
        std::fprintf(err, "varnokd user add: password hashing failed\n");
        return 1;
    }
    // The account starts inactive with a balance of 0; the activate and credit verbs change that
    // afterwards.
    NewUser user{name, email, *hash, false, 0, unixNow()};
    const auto added = store.addUser(user);
    if (added.status == StoreStatus::Conflict) {
        std::fprintf(err, "varnokd user add: %s is taken\n", name.c_str());
        return 1;
    }
    if (added.status != StoreStatus::Ok) {
        std::fprintf(err, "varnokd user add: cannot write the store\n");
        return 1;
    }
    std::fprintf(out, "added %s (not activated)\n", name.c_str());
    return 0;
}

int activateUser(Store& store, const std::string& name, std::FILE* out, std::FILE* err)
{
    switch (store.activateUser(name)) {
    case StoreStatus::Ok: std::fprintf(out, "activated %s\n", name.c_str()); return 0;
    case StoreStatus::NotFound: std::fprintf(err, "varnokd user activate: no user %s\n", name.c_str()); return 1;
    default: std::fprintf(err, "varnokd user activate: cannot write the store\n"); return 1;
    }
}

int creditUser(Store& store, const std::string& name, const std::string& amount, std::FILE* out, std::FILE* err)
{
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(amount.data(), amount.data() + amount.size(), seconds);
    // The whole text must be consumed: "12abc" parses as 12 but stops early and is rejected.
    // from_chars also takes no leading space or plus sign, and a number too large for 64 bits sets
    // ec.
    if (ec != std::errc() || end != amount.data() + amount.size() || seconds <= 0 || seconds > kMaxBalance) {
        std::fprintf(err, "varnokd user credit: SECONDS must be a whole number from 1 to %lld\n",
                     static_cast<long long>(kMaxBalance));
        return 2;
    }
    // Credit is booked by user id, so the name has to be resolved first.
    const auto user = store.findUser(name);
    if (user.status == StoreStatus::NotFound) {
        std::fprintf(err, "varnokd user credit: no user %s\n", name.c_str());
        return 1;
    }
    if (user.status != StoreStatus::Ok) {
        std::fprintf(err, "varnokd user credit: cannot read the store\n");
        return 1;
    }
    const auto credited = store.credit(user.value.id, seconds, unixNow());
    // The amount alone was within range, so this conflict is reported as the balance growing past
    // the maximum.
    if (credited.status == StoreStatus::Conflict) {
        std::fprintf(err, "varnokd user credit: the balance would pass %lld seconds\n",
                     static_cast<long long>(kMaxBalance));
        return 1;
    }
    if (credited.status != StoreStatus::Ok) {
        std::fprintf(err, "varnokd user credit: cannot write the store\n");
        return 1;
    }
    // On success the store returns the balance after the credit, so no second read is needed.
    std::fprintf(out, "%s: balance %lld s\n", name.c_str(), static_cast<long long>(credited.value));
    return 0;
}

int showUser(Store& store, const std::string& name, std::FILE* out, std::FILE* err)
{
    const auto user = store.findUser(name);
    if (user.status == StoreStatus::NotFound) {
        std::fprintf(err, "varnokd user show: no user %s\n", name.c_str());
        return 1;
    }
    const auto activity = store.activity(user.value.id, unixNow());
    if (user.status != StoreStatus::Ok || activity.status != StoreStatus::Ok) {
        std::fprintf(err, "varnokd user show: cannot read the store\n");
        return 1;
    }
    const UserRecord& u = user.value;
    std::fprintf(out, "name: %s\nemail: %s\nactivated: %s\nbalance: %lld s\ncreated: %s\n", u.name.c_str(),
                 u.email.c_str(), u.activated ? "yes" : "no", static_cast<long long>(u.balance),
                 formatTimestamp(u.created).c_str());
    std::fprintf(out, "open sessions: %lld\nuploads: %lld (%lld s billed)\n",
                 static_cast<long long>(activity.value.sessions), static_cast<long long>(activity.value.uploads),
                 static_cast<long long>(activity.value.billedSeconds));
    return 0;
}

} // namespace

int runUserCommand(const std::filesystem::path& dataDir, const std::vector<std::string>& args, std::FILE* in,
                   std::FILE* out, std::FILE* err)
{
    const std::string verb = args.empty() ? std::string() : args[0];
    // Each verb fixes its argument count, itself included, which makes the later uses of args[1]
    // and args[2] valid. add only has a minimum here, because addUser checks the rest itself.
    const bool known = (verb == "add" && args.size() >= 2) || ((verb == "activate" || verb == "show") && args.size() == 2)
        || (verb == "credit" && args.size() == 3);
    if (!known) {
        std::fprintf(err, "usage: varnokd user add NAME --email E   (password on standard input)\n"
                          "       varnokd user activate NAME\n"
                          "       varnokd user credit NAME SECONDS\n"
                          "       varnokd user show NAME\n");
        return 2;
    }
    // libsodium must be initialised before its functions are used, so this precedes the password
    // hashing in addUser.
    if (!initCredentials()) {
        std::fprintf(err, "varnokd: cannot start libsodium\n");
        return 1;
    }
    std::error_code ec;
    // The error code overload keeps a failure from throwing. The result is not examined here: if
    // the directory is unusable, opening the store fails and reports it.
    std::filesystem::create_directories(dataDir, ec);
    std::string error;
    auto store = Store::open(dataDir / "varnokd.db", &error);
    if (!store) {
        std::fprintf(err, "varnokd: cannot open the store in %s: %s\n", dataDir.c_str(), error.c_str());
        return 1;
    }
    if (verb == "add")
        return addUser(*store, args, in, out, err);
    if (verb == "activate")
        return activateUser(*store, args[1], out, err);
    if (verb == "credit")
        return creditUser(*store, args[1], args[2], out, err);
    // Only show is left, since the check at the top let no other verb through.
    return showUser(*store, args[1], out, err);
}

} // namespace quillon::server
