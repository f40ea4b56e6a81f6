/*
 * Stores settings as text lines in groups and converts between stored and typed values. Reads
 * parse the whole file, take the raw stored string and then unescape, convert or decode it. Writes
 * become Change values already in stored form and all pass through apply, which takes the lock,
 * parses the current file, edits the groups in memory and replaces the file. Escaping has to undo
 * exactly what line splitting and trimming would damage, so the parser and the escape pair must be
 * changed together.
 */
#include "platform/settings_store.h"

#include "platform/atomic_file.h"
#include "platform/user_dirs.h"

#include <sodium.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace quillon::platform {
namespace {

struct Entry {
    std::string key;
    std::string value; // stored form (escaped)
};
// Entries keep their file order, and a repeated section stays a separate Group, which lookups and
// changes both take into account.
struct Group {
    std::string name;
    std::vector<Entry> entries;
};
using Document = std::vector<Group>;

// Carriage returns go only from the end, so files with CRLF line ends parse the same.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Comments, blank lines and lines without '=' are not kept in the Document, so a rewrite does not
// bring them back.
Document parse(const std::string& content)
{
    Document doc;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = trimmed(line);
        if (l.empty() || l.front() == ';' || l.front() == '#')
            continue;
        if (l.front() == '[' && l.back() == ']') {
            doc.push_back({std::string(l.substr(1, l.size() - 2)), {}});
            continue;
        }
        // Only the first '=' separates, so the '=' padding of a Base64 value stays in the value.
        auto eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Lines before the first section header go into a group with an empty name.
        if (doc.empty())
            doc.push_back({"", {}});
        doc.back().entries.push_back({std::string(trimmed(l.substr(0, eq))), std::string(trimmed(l.substr(eq + 1)))});
    }
    return doc;
}

std::string serialise(const Document& doc)
{
    std::string out;
    for (const Group& g : doc) {
        // A group whose last key was removed disappears from the file along with its header.
        if (g.entries.empty())
            continue;
        if (!out.empty())
            out += '\n';
        if (!g.name.empty())
            out += "[" + g.name + "]\n";
        for (const Entry& e : g.entries)
            out += e.key + "=" + e.value + "\n";
    }
    return out;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text values keep their bytes; only what would break the line format is escaped.
std::string escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case ' ': out += out.empty() ? "\\s" : " "; break; // a leading blank would be trimmed
        default: out += c;
        }
    }
    // Only the last blank needs escaping, as it then shields those before it. " a " is stored as
    // "\sa\s", and "a" with two blanks after it as "a \s". A single blank was already escaped as a
    // leading one.
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
        out += "\\s";
    }
    return out;
}

std::string unescape(std::string_view stored)
{
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        char c = stored[i];
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 == stored.size()) {
            out += c;
            continue;
        }
        switch (stored[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        // This turns a doubled backslash back into one. Any other unknown escape loses its
        // backslash and keeps the character.
        default: out += stored[i];
        }
    }
    return out;
}

// Names are written without escaping, so characters that would change how a line is parsed are
// refused, as are blanks at either end, which parsing would trim away. Blanks inside a name are
// allowed.
bool plainName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (c == '=' || c == '[' || c == ']' || c == '\n' || c == '\r' || c == ';' || c == '#')
            return false;
    }
    return trimmed(name) == name;
}

// Serialises writers of one settings file across processes.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0) {
            // A signal can interrupt the blocking wait, which is then started again.
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

SettingsStore::SettingsStore(std::string filePath)
    : m_path(std::move(filePath))
{
}

SettingsStore SettingsStore::openDefault()
{
    return SettingsStore(userConfigDir() + "/quillon.ini");
}

// "/a/b.ini" gives "/a", "/b.ini" gives "/", and a bare file name gives the current folder.
std::string SettingsStore::directory() const
{
    auto slash = m_path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : m_path.substr(0, slash);
}

// Returns the stored form, still escaped or encoded, so each typed reader can decode it its own
// way. The search runs through every group of that name, so a later copy of a section overrides an
// earlier one.
std::optional<std::string> SettingsStore::rawValue(std::string_view group, std::string_view key) const
{
    auto content = readFile(m_path);
    if (!content)
        return std::nullopt;
    std::optional<std::string> found;
    for (const Group& g : parse(*content)) {
        if (g.name != group)
            continue;
        for (const Entry& e : g.entries) {
            if (e.key == key)
                found = e.value; // the last one wins, as with a hand-edited duplicate
        }
    }
    return found;
}

std::optional<std::string> SettingsStore::text(std::string_view group, std::string_view key) const
{
    auto raw = rawValue(group, key);
    if (!raw)
        return std::nullopt;
    return unescape(*raw);
}

int SettingsStore::integer(std::string_view group, std::string_view key, int fallback) const
{
    auto raw = rawValue(group, key);
    if (!raw)
        return fallback;
    std::string_view v = trimmed(*raw);
    int value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The whole value must be consumed: "12px" stops at 'p' and gives the fallback, as do an empty
    // value and a number too large for int.
    if (ec != std::errc() || end != v.data() + v.size())
        return fallback;
    return value;
}

std::optional<std::string> SettingsStore::binary(std::string_view group, std::string_view key) const
{
    auto raw = rawValue(group, key);
    if (!raw || sodium_init() < 0)
        return std::nullopt;
    std::string_view v = trimmed(*raw);
    // Four Base64 characters carry three bytes. Rounding down and adding 3 leaves room for an
    // incomplete last group, so 10 characters get 9 bytes and an empty value gets 3.
    std::string bytes(v.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    // When given an end pointer, the decoder reports where it stopped instead of failing on a
    // foreign character, so the position has to be compared with the end of the value.
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), v.data(), v.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != v.data() + v.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

SettingsStore::Change SettingsStore::textChange(std::string group, std::string key, std::string_view value)
{
    return {std::move(group), std::move(key), escape(value)};
}

SettingsStore::Change SettingsStore::integerChange(std::string group, std::string key, int value)
{
    return {std::move(group), std::move(key), std::to_string(value)};
}

SettingsStore::Change SettingsStore::binaryChange(std::string group, std::string key, std::string_view bytes)
{
    // Without the library there is no encoded value, and the result looks like a removal. Callers
    // have to check the value before applying it.
    if (sodium_init() < 0)
        return {std::move(group), std::move(key), std::nullopt};
    // The length macro counts the terminating NUL: 3 bytes need 4 characters and 1 more. The
    // Base64 alphabet contains nothing that escape would alter, so the text is stored directly.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return {std::move(group), std::move(key), std::move(text)};
}

SettingsStore::Change SettingsStore::removal(std::string group, std::string key)
{
    return {std::move(group), std::move(key), std::nullopt};
}

bool SettingsStore::apply(const std::vector<Change>& changes)
{
    // All names are checked before anything is touched, so one bad name rejects the whole batch.
    for (const Change& c : changes) {
        if (!plainName(c.key) || !(c.group.empty() || plainName(c.group)))
            return false;
    }
    // The lock file lives in this folder, so the folder has to exist before the lock is taken.
    if (!makeDirectories(directory()))
        return false;
    // The lock is a file of its own because the settings file is replaced by a rename, and a lock
    // on the old file would not hold back a program opening the new one.
    FileLock lock(m_path + ".lock");
    if (!lock.held())
        return false;
    // Reading comes after locking, so changes another program has just finished are included. A
    // missing file starts as an empty document.
    Document doc = parse(readFile(m_path).value_or(""));
    // Changes apply in order, so a later change to the same key replaces an earlier one from the
    // same batch.
    for (const Change& c : changes) {
        // A hand-edited file may repeat a section: the key goes from every copy, and a
        // new value lands in the last one, which reads see.
        Group* group = nullptr;
        for (Group& g : doc) {
            if (g.name != c.group)
                continue;
            std::erase_if(g.entries, [&](const Entry& e) { return e.key == c.key; });
            group = &g;
        }
        // For a removal the erasing above was the whole job, and removing an absent key is no
        // error.
        if (!c.value)
            continue;
        if (!group) {
            doc.push_back({c.group, {}});
            // The pointer is taken after the push, which may move the groups in memory.
            group = &doc.back();
        }
        group->entries.push_back({c.key, *c.value});
    }
    AtomicFile file(m_path);
    // The lock is declared before the file object and so is released after it, once the commit is
    // done.
    return file.open() && file.write(serialise(doc)) && file.commit();
}

bool SettingsStore::setText(std::string_view group, std::string_view key, std::string_view value)
{
    return apply({textChange(std::string(group), std::string(key), value)});
}

bool SettingsStore::setInteger(std::string_view group, std::string_view key, int value)
{
    return apply({integerChange(std::string(group), std::string(key), value)});
}

bool SettingsStore::setBinary(std::string_view group, std::string_view key, std::string_view bytes)
{
    Change change = binaryChange(std::string(group), std::string(key), bytes);
    // Without the test for a value, a failed encoding would be applied as a removal and delete the
    // stored key.
    return change.value && apply({change});
}

bool SettingsStore::remove(std::string_view group, std::string_view key)
{
    return apply({removal(std::string(group), std::string(key))});
}

} // namespace quillon::platform
