#pragma once
// The program's settings: a small INI file in the user's config folder, groups such as
// "login" and "update", shared by quillon and quillon-cli. Nothing is cached: every read
// goes to the file, every change rewrites it whole (temporary file + rename) under a lock
// file, so two programs changing settings at once lose neither change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

class SettingsStore {
public:
    explicit SettingsStore(std::string filePath);
    // userConfigDir()/quillon.ini.
    static SettingsStore openDefault();

    const std::string& filePath() const { return m_path; }
    // The folder holding the file; other per-user secrets live beside it.
    std::string directory() const;

    std::optional<std::string> text(std::string_view group, std::string_view key) const;
    // The value as a decimal integer; `fallback` when absent or not a number.
    int integer(std::string_view group, std::string_view key, int fallback) const;
    // Bytes stored with setBinary; nullopt when absent or not valid.
    std::optional<std::string> binary(std::string_view group, std::string_view key) const;

    // One change: a value to store, or nullopt to delete the key.
    struct Change {
        std::string group;
        std::string key;
        std::optional<std::string> value;
    };
    static Change textChange(std::string group, std::string key, std::string_view value);
    static Change integerChange(std::string group, std::string key, int value);
    static Change binaryChange(std::string group, std::string key, std::string_view bytes);
    static Change removal(std::string group, std::string key);

    // Applies all changes in one rewrite. False (file unchanged) when the folder or file
    // cannot be written, or a group or key name is not a plain name.
    bool apply(const std::vector<Change>& changes);

    bool setText(std::string_view group, std::string_view key, std::string_view value);
    bool setInteger(std::string_view group, std::string_view key, int value);
    bool setBinary(std::string_view group, std::string_view key, std::string_view bytes);
    bool remove(std::string_view group, std::string_view key);

private:
    std::optional<std::string> rawValue(std::string_view group, std::string_view key) const;

    std::string m_path;
};

} // namespace quillon::platform
