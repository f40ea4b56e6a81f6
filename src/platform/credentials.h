#pragma once
// The remembered login: user name and password kept as protected records in the settings
// group "login" ("user", "passwd", "saveuser", "autologin"). The protection key lives
// beside the settings file.

#include "platform/settings_store.h"

#include <string>
#include <string_view>

namespace quillon::platform {

// Stores both texts protected and sets "saveuser" to 1, in one write. False, and nothing
// stored, when the texts cannot be protected or the settings cannot be written.
bool SaveCredentials(SettingsStore& settings, std::string_view user, std::string_view password);

// The "saveuser" value, with both texts filled in, when a login is remembered. 0, leaving
// user and password untouched, when none is, or when a record is missing, damaged, made by
// another user or too long.
int LoadCredentials(const SettingsStore& settings, std::string& user, std::string& password);

// Forgets the login: "saveuser" and "autologin" become 0, "user" and "passwd" go.
bool ClearCredentials(SettingsStore& settings);

} // namespace quillon::platform
