#pragma once
// The remembered login: user name and password kept as protected records in a settings
// group ("user", "passwd", "saveuser", "autologin"), with "server" naming the service
// address the login belongs to. The protection key lives beside the settings file.
// Each service address has its own login, so one is never sent to another service.

#include "platform/settings_store.h"

#include <string>
#include <string_view>

namespace quillon::platform {

// Where one service's login is kept: the settings group and the address ("ADDR:PORT").
struct LoginPlace {
    std::string group = "login";
    std::string server;
};

// Stores both texts protected, sets "saveuser" to 1 and "server" to the place's address,
// in one write. False, and nothing stored, when the texts cannot be protected or the
// settings cannot be written.
bool SaveCredentials(SettingsStore& settings, const LoginPlace& place, std::string_view user,
                     std::string_view password);

// The "saveuser" value, with both texts filled in, when a login is remembered for the
// place's address. 0, leaving user and password untouched, when none is, when the group's
// "server" names another address, or when a record is missing, damaged, made by another
// user or too long. A group without "server" (saved before logins were kept per address)
// belongs to whichever address is given.
int LoadCredentials(const SettingsStore& settings, const LoginPlace& place, std::string& user,
                    std::string& password);

// Forgets the place's login: "saveuser" and "login"/"autologin" become 0, "user" and
// "passwd" go.
// "server" stays, so the group keeps belonging to its address.
bool ClearCredentials(SettingsStore& settings, const LoginPlace& place);

} // namespace quillon::platform
