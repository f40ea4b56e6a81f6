/*
 * Keeps an INI file in memory as a list of UTF-8 lines, read from UTF-16 bytes and written back as
 * UTF-16. Loading fills m_lines; lookups and edits then work on those lines directly, with no
 * separate table of sections and keys, so comments, blank lines and order survive an edit. An edit
 * reaches the disk when the lines are encoded and handed to an atomic file. Reading and editing
 * share the same header and entry parsing, so both settle on the same section.
 */
#include "update/my_ini_file.h"

#include "platform/atomic_file.h"
#include "text/utf8.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quillon::update {
namespace {

// 4 << 20 is 4,194,304 bytes; Load() treats a longer file like one that could not be opened.
constexpr size_t kMaxIniFile = 4 << 20;

// The result is a view into the caller's text and must not outlive it; text made of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

void appendUtf16(std::string& out, char16_t unit)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// UTF-8 to UTF-16 LE bytes; malformed bytes become U+FFFD.
std::string toUtf16(std::string_view text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        long c = text::decodeUtf8(text, i);
        if (c < 0)
            c = 0xFFFD;
        if (c >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper
            // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            appendUtf16(out, static_cast<char16_t>(0xD800 + (c >> 10)));
            appendUtf16(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            appendUtf16(out, static_cast<char16_t>(c));
        }
    }
    return out;
}

// The key of an entry line: the text before the first '=', trimmed; nullopt without '='.
bool entryKey(std::string_view line, std::string_view& key, std::string_view& value)
{
    // The first '=' splits the line, so "url=a=b" gives the key "url" and the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

// Text after the ']' is ignored, and without a ']' the rest of the line is the name: "[ main ] x"
// and "[main" both give "main".
bool isHeader(std::string_view line, std::string_view& name)
{
    std::string_view t = trim(line);
    if (t.empty() || t.front() != '[')
        return false;
    t.remove_prefix(1);
    size_t close = t.find(']');
    name = trim(close == std::string_view::npos ? t : t.substr(0, close));
    return true;
}

} // namespace

CMyIniFile::CMyIniFile(std::string path)
    : m_path(std::move(path))
{
    Load();
}

CMyIniFile CMyIniFile::empty(std::string path)
{
    // The real path is stored after the constructor has run, so a file already at that path is not
    // read.
    CMyIniFile file("");
    file.m_path = std::move(path);
    return file;
}

void CMyIniFile::Load()
{
    m_lines.clear();
    m_opened = false;
    if (m_path.empty())
        return;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return;
    std::string bytes;
    char chunk[65536];
    // The last, partly filled chunk makes read() fail although it delivered bytes; gcount() keeps
    // those from being lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
        if (bytes.size() > kMaxIniFile)
            return; // not one of ours
    }
    m_opened = true;
    m_lines = decodeLines(bytes);
}

std::vector<std::string> CMyIniFile::decodeLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::string line;
    // An odd byte at the end is half a unit and is dropped.
    size_t units = bytes.size() / 2;
    size_t i = 0;
    // A byte-order mark, as editors add, is not part of the first line.
    if (units > 0 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        i = 1;
    for (; i < units; ++i) {
        char32_t c = static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        if (c == 0x0D)
            continue;
        if (c == 0x0A) {
            lines.push_back(std::move(line));
            line.clear();
            continue;
        }
        // The bound on i keeps a high surrogate in the last unit from reading past the end; it
        // falls to the branch below and becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            char32_t low = static_cast<unsigned char>(bytes[2 * i + 2]) | (static_cast<unsigned char>(bytes[2 * i + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        text::appendUtf8(line, static_cast<long>(c));
    }
    // A last line without LF still counts, while an LF at the very end adds no empty line.
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::string CMyIniFile::encodeLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += toUtf16(line);
        // The length is given because the literal holds NUL bytes, at which the string would
        // otherwise end.
        out += std::string("\r\0\n\0", 4);
    }
    return out;
}

std::string CMyIniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    bool inSection = false;
    for (const std::string& line : m_lines) {
        std::string_view name;
        if (isHeader(line, name)) {
            if (inSection)
                break; // only the first matching section counts
            inSection = name == section;
            continue;
        }
        if (!inSection)
            continue;
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#')
            continue;
        std::string_view k, v;
        if (entryKey(line, k, v) && k == key)
            return std::string(v);
    }
    return std::string(fallback);
}

int CMyIniFile::GetInt(std::string_view section, std::string_view key, int fallback) const
{
    // The fallback applies when the key is missing. A value that is there but does not start with
    // a number gives 0, not the fallback.
    std::string value = GetString(section, key, std::to_string(fallback));
    return std::atoi(value.c_str());
}

void CMyIniFile::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    std::string entry = std::string(key) + "=" + std::string(value);
    size_t i = 0;
    for (; i < m_lines.size(); ++i) {
        std::string_view name;
        if (isHeader(m_lines[i], name) && name == section)
            break;
    }
    if (i == m_lines.size()) {
        m_lines.push_back("[" + std::string(section) + "]");
        m_lines.push_back(entry);
        return;
    }
    // The search stops at the next header, so the same key in a later section is left alone.
    for (++i; i < m_lines.size(); ++i) {
        std::string_view name, k, v;
        if (isHeader(m_lines[i], name))
            break;
        if (entryKey(m_lines[i], k, v) && k == key) {
            m_lines[i] = entry;
            return;
        }
    }
    // Here i is the next header or the end of the list, so the new entry lands behind the
    // section's last line, blank lines included.
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(i), entry);
}

bool CMyIniFile::SaveAs(const std::string& path) const
{
    platform::AtomicFile file(path);
    // The order matters: commit() runs only when open and write have both succeeded.
    return file.open() && file.write(encodeLines(m_lines)) && file.commit();
}

} // namespace quillon::update
