#pragma once
// The updater's INI files ("update.ini", "updatefiles.ini"): UTF-16 little-endian text,
// lines ended by LF with every CR dropped, "[name]" section headers, ";" and "#" comments
// and "key=value" entries. Names match exactly, letter case counting; the first matching
// entry of the first matching section wins. Texts cross this interface as UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace quillon::update {

class CMyIniFile {
public:
    // Loads the file; one that cannot be opened gives no lines.
    explicit CMyIniFile(std::string path);
    // An empty file that Save() will create at `path`.
    static CMyIniFile empty(std::string path);

    bool isOpen() const { return m_opened; }
    const std::string& path() const { return m_path; }
    const std::vector<std::string>& lines() const { return m_lines; }

    std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // The leading decimal integer of the value, as atoi reads it.
    int GetInt(std::string_view section, std::string_view key, int fallback) const;
    // Replaces the section's first line with this key, else adds "key=value" at the end of
    // the section, appending the section when it is missing. In memory only.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    // Writes every line as UTF-16 LE followed by CR LF; the old file is replaced only once
    // the new one is whole. False when it cannot be written.
    bool Save() const { return SaveAs(m_path); }
    bool SaveAs(const std::string& path) const;

    // Decodes file bytes into lines (exposed for the package reader and tests).
    static std::vector<std::string> decodeLines(std::string_view bytes);
    static std::string encodeLines(const std::vector<std::string>& lines);

private:
    void Load();

    std::string m_path;
    bool m_opened = false;
    std::vector<std::string> m_lines;
};

} // namespace quillon::update
