#include "platform/credentials.h"

#include "platform/protected_text.h"

#include <sodium.h>

namespace quillon::platform {
namespace {

constexpr const char* kGroup = "login";

std::optional<std::string> readRecord(const SettingsStore& settings, const char* key)
{
    auto record = settings.binary(kGroup, key);
    if (!record)
        return std::nullopt;
    auto text = UnprotectRecord(*record, protectionKeyPath(settings.directory()));
    if (text && text->size() >= kMaxProtectedRecord)
        return std::nullopt;
    return text;
}

void wipe(std::optional<std::string>& secret)
{
    if (secret && !secret->empty())
        sodium_memzero(secret->data(), secret->size());
}

} // namespace

bool SaveCredentials(SettingsStore& settings, std::string_view user, std::string_view password)
{
    std::string keyPath = protectionKeyPath(settings.directory());
    auto userRecord = ProtectText(user, keyPath);
    auto passwordRecord = ProtectText(password, keyPath);
    if (!userRecord || !passwordRecord)
        return false;
    return settings.apply({
        SettingsStore::binaryChange(kGroup, "user", *userRecord),
        SettingsStore::binaryChange(kGroup, "passwd", *passwordRecord),
        SettingsStore::integerChange(kGroup, "saveuser", 1),
    });
}

int LoadCredentials(const SettingsStore& settings, std::string& user, std::string& password)
{
    int saved = settings.integer(kGroup, "saveuser", 0);
    if (saved == 0)
        return 0;
    auto userText = readRecord(settings, "user");
    auto passwordText = readRecord(settings, "passwd");
    if (!userText || !passwordText) {
        wipe(userText);
        wipe(passwordText);
        return 0;
    }
    user = std::move(*userText);
    password = std::move(*passwordText);
    return saved;
}

bool ClearCredentials(SettingsStore& settings)
{
    return settings.apply({
        SettingsStore::integerChange(kGroup, "saveuser", 0),
        SettingsStore::integerChange(kGroup, "autologin", 0),
        SettingsStore::removal(kGroup, "user"),
        SettingsStore::removal(kGroup, "passwd"),
    });
}

} // namespace quillon::platform
