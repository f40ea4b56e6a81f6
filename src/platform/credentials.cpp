/*
 * Stores, loads and forgets a login in the settings group named by a LoginPlace. Saving and
 * loading derive the same key path from the settings directory, so records can be opened only
 * while that key stays in place. The "saveuser" value decides whether loading looks at the records
 * at all.
 */
#include "platform/credentials.h"

#include "platform/protected_text.h"

#include <sodium.h>

namespace quillon::platform {
namespace {

std::optional<std::string> readRecord(const SettingsStore& settings, const std::string& group, const char* key)
{
    auto record = settings.binary(group, key);
    if (!record)
        return std::nullopt;
    auto text = UnprotectRecord(*record, protectionKeyPath(settings.directory()));
    if (text && text->size() >= kMaxProtectedRecord)
        return std::nullopt;
    return text;
}

// Overwrites a decrypted text before its memory is given back. sodium_memzero is used because a
// plain memset on memory about to be freed may be optimised away.
void wipe(std::optional<std::string>& secret)
{
    if (secret && !secret->empty())
        sodium_memzero(secret->data(), secret->size());
}

} // namespace

bool SaveCredentials(SettingsStore& settings, const LoginPlace& place, std::string_view user,
                     std::string_view password)
{
    const std::string& kGroup = place.group;
    std::string keyPath = protectionKeyPath(settings.directory());
    auto userRecord = ProtectText(user, keyPath);
    auto passwordRecord = ProtectText(password, keyPath);
    // Both texts are protected before anything is stored, so a failure on the second cannot leave
    // a new user beside an old password.
    if (!userRecord || !passwordRecord)
        return false;
    return settings.apply({
        SettingsStore::binaryChange(kGroup, "user", *userRecord),
        SettingsStore::binaryChange(kGroup, "passwd", *passwordRecord),
        SettingsStore::integerChange(kGroup, "saveuser", 1),
        SettingsStore::textChange(kGroup, "server", place.server),
    });
}

int LoadCredentials(const SettingsStore& settings, const LoginPlace& place, std::string& user,
                    std::string& password)
{
    int saved = settings.integer(place.group, "saveuser", 0);
    if (saved == 0)
        return 0;
    // Only a "server" that is present and different refuses the login; a group without one passes.
    if (auto server = settings.text(place.group, "server"); server && *server != place.server)
        return 0;
    auto userText = readRecord(settings, place.group, "user");
    auto passwordText = readRecord(settings, place.group, "passwd");
    if (!userText || !passwordText) {
        // One record may have opened while the other failed, so both are wiped; wipe skips an
        // empty optional.
        wipe(userText);
        wipe(passwordText);
        return 0;
    }
    // The caller's strings are assigned only here, after both records have opened, so no earlier
    // return changes them.
    user = std::move(*userText);
    password = std::move(*passwordText);
    return saved;
}

bool ClearCredentials(SettingsStore& settings, const LoginPlace& place)
{
    const std::string& kGroup = place.group;
    return settings.apply({
        SettingsStore::integerChange(kGroup, "saveuser", 0),
        // The window's automatic login is one switch, kept in "login".
        SettingsStore::integerChange("login", "autologin", 0),
        SettingsStore::removal(kGroup, "user"),
        SettingsStore::removal(kGroup, "passwd"),
    });
}

} // namespace quillon::platform
