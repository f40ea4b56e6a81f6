/*
 * Writes the session's state as a text journal, reads such a journal back and finds those that
 * earlier sessions left behind. journalText() and parseJournalText() are a pair and must change
 * together, as the reader goes by the order of lines and fields. The first write() picks a name,
 * takes the lock and keeps the path, so later calls replace the same file until discard(). A
 * journal whose lock nobody holds counts as abandoned, which is how findAbandonedJournals() passes
 * over sessions still running.
 */
#include "subtitle/edit_journal.h"

#include "platform/atomic_file.h"
#include "platform/user_dirs.h"
#include "subtitle/number_format.h"
#include "subtitle/scan_number.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"
#include "subtitle/opened_subtitle.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

namespace quillon::subtitle {

namespace {

constexpr std::string_view kMagic = "QUILLON-JOURNAL 1\n";
constexpr std::string_view kJournalSuffix = ".journal";
constexpr std::string_view kLockSuffix = ".lock";

// Keeps tabs and line ends out of the values, since these separate fields and lines. It goes byte
// by byte, so a 0x5C byte inside a double-byte character is doubled here and restored by
// unescaped().
void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
}

std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        // Any other escaped character stands for itself, which covers the doubled backslash. A
        // lone backslash at the very end was kept above.
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

void appendTime(std::string& out, const TimeCode& t)
{
    for (int16_t v : {t.hours, t.minutes, t.seconds, t.milliseconds}) {
        detail::appendPadded(out, v, 0);
        out += ' ';
    }
}

// Splits at tabs; the last field takes the rest of the line.
std::vector<std::string_view> fields(std::string_view line, size_t count)
{
    std::vector<std::string_view> out;
    // A line with fewer tabs gives fewer fields, so callers check the size: with count 6, a cue
    // line without assFields gives 5.
    while (out.size() + 1 < count) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            break;
        out.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    out.push_back(line);
    return out;
}

std::optional<TimeCode> parseTime(std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    int32_t v[4];
    for (int32_t& x : v)
        if (!detail::scanInt(p, end, 0, x))
            return std::nullopt;
    return TimeCode{static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2]),
                    static_cast<int16_t>(v[3])};
}

std::string journalName()
{
    // The start time first (newest sorts first), then 64 random bits to tell apart
    // sessions started in the same millisecond.
    std::random_device random;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The millisecond count keeps its thirteen digits for many decades yet, so sorting the names
    // as text also sorts them by time.
    return "session-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "-"
        + std::to_string(random()) + "-" + std::to_string(random());
}

} // namespace

std::string journalText(const JournalContent& c)
{
    std::string out(kMagic);
    // These four are written even when empty, and in this order: parseJournalText() takes them by
    // position without looking at the key.
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"media", &c.mediaPath},
                              {"subtitle", &c.subtitlePath},
                              {"saved", &c.savePath},
                              {"encoding", &c.encoding}}) {
        out += key;
        out += '\t';
        appendEscaped(out, *value);
        out += '\n';
    }
    // Later additions, written only when they hold something, so that older programs
    // still read what they can.
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"ass-info", &c.ass.info},
                              {"ass-styles", &c.ass.styles}}) {
        if (value->empty())
            continue;
        out += key;
        out += '\t';
        appendEscaped(out, *value);
        out += '\n';
    }
    out += "cues\t";
    detail::appendPadded(out, static_cast<int32_t>(c.cues.size()), 0);
    out += '\n';
    for (const SubtitleEntry& e : c.cues) {
        detail::appendPadded(out, e.index, 0);
        out += '\t';
        detail::appendPadded(out, e.status, 0);
        out += '\t';
        appendTime(out, e.start);
        out += '\t';
        appendTime(out, e.end);
        out += '\t';
        appendEscaped(out, e.text);
        if (!e.assFields.empty()) {
            out += '\t';
            appendEscaped(out, e.assFields);
        }
        out += '\n';
    }
    out += "end\n";
    return out;
}

// All or nothing: the first line that does not fit gives nullopt, never a partly filled result.
std::optional<JournalContent> parseJournalText(std::string_view text)
{
    if (text.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    text.remove_prefix(kMagic.size());
    auto nextLine = [&](std::string_view& line) {
        size_t nl = text.find('\n');
        // A last line without its LF counts as missing, so a text cut short is rejected.
        if (nl == std::string_view::npos)
            return false;
        line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        return true;
    };
    JournalContent c;
    std::string_view line;
    std::string* targets[] = {&c.mediaPath, &c.subtitlePath, &c.savePath, &c.encoding};
    for (std::string* target : targets) {
        if (!nextLine(line))
            return std::nullopt;
        auto f = fields(line, 2);
        if (f.size() != 2)
            return std::nullopt;
        *target = unescaped(f[1]);
    }
    // Zero or more optional lines come before the cue count; an unknown key rejects the journal.
    for (;;) {
        if (!nextLine(line))
            return std::nullopt;
        if (line.substr(0, 5) == "cues\t")
            break;
        auto f = fields(line, 2);
        if (f.size() != 2 || (f[0] != "ass-info" && f[0] != "ass-styles"))
            return std::nullopt;
        (f[0] == "ass-info" ? c.ass.info : c.ass.styles) = unescaped(f[1]);
    }
    const char* p = line.data() + 5;
    int32_t count = 0;
    if (!detail::scanInt(p, line.data() + line.size(), 0, count) || count < 0)
        return std::nullopt;
    // The count reserves no memory ahead; if it promises more cues than there are lines,
    // nextLine() fails and ends the reading.
    for (int32_t i = 0; i < count; ++i) {
        if (!nextLine(line))
            return std::nullopt;
        auto f = fields(line, 6);
        if (f.size() < 5)
            return std::nullopt;
        SubtitleEntry e;
        const char* q = f[0].data();
        if (!detail::scanInt(q, f[0].data() + f[0].size(), 0, e.index))
            return std::nullopt;
        q = f[1].data();
        if (!detail::scanInt(q, f[1].data() + f[1].size(), 0, e.status))
            return std::nullopt;
        auto start = parseTime(f[2]);
        auto end = parseTime(f[3]);
        if (!start || !end)
            return std::nullopt;
        e.start = *start;
        e.end = *end;
        e.text = unescaped(f[4]);
        if (f.size() == 6)
            e.assFields = unescaped(f[5]);
        c.cues.push_back(std::move(e));
    }
    // A journal is written whole or not at all; a missing end mark means it is not ours.
    if (!nextLine(line) || line != "end")
        return std::nullopt;
    return c;
}

EditJournal::EditJournal(std::string folder)
    : m_folder(std::move(folder))
{
}

// Does not call discard(), so a session that ends without it leaves its journal to be found later.
EditJournal::~EditJournal() = default;

bool EditJournal::write(const JournalContent& content, std::string* errorText)
{
    if (m_path.empty()) {
        if (!platform::makeDirectories(m_folder)) {
            if (errorText)
                *errorText = "cannot create " + m_folder;
            return false;
        }
        std::string base = m_folder + "/" + journalName();
        // Locked before the journal exists, so another process does not find this journal without
        // its lock held. m_path is set only after that, so a failed attempt leaves it empty and
        // the next write() starts over with a new name.
        if (!m_lock.tryLock(base + std::string(kLockSuffix))) {
            if (errorText)
                *errorText = "cannot lock " + base + std::string(kLockSuffix);
            return false;
        }
        m_path = base + std::string(kJournalSuffix);
    }
    platform::AtomicFile file(m_path);
    std::string text = journalText(content);
    if (!file.open() || !file.write(text) || !file.commit()) {
        if (errorText)
            *errorText = file.errorText();
        return false;
    }
    return true;
}

void EditJournal::discard()
{
    if (m_path.empty())
        return;
    std::error_code ec;
    // The journal goes before the lock is released; in the other order another process could take
    // it for abandoned in between. A failed removal is ignored. Clearing m_path makes the next
    // write() begin a new journal.
    std::filesystem::remove(m_path, ec);
    m_lock.unlock(true);
    m_path.clear();
}

std::vector<std::string> findAbandonedJournals(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    // With ec, a folder that is missing or cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        std::string path = item.path().string();
        if (path.size() <= kJournalSuffix.size() || !path.ends_with(kJournalSuffix))
            continue;
        std::string lock = path.substr(0, path.size() - kJournalSuffix.size()) + std::string(kLockSuffix);
        if (!platform::isLockHeld(lock))
            found.push_back(path);
    }
    // The names start with the session's start time.
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

std::optional<JournalContent> readJournal(const std::string& path)
{
    // A file that cannot be read and a text that does not parse both end in nullopt.
    std::optional<std::string> bytes = platform::readWholeFile(platform::toNativePath(path), kMaxSubtitleFileBytes);
    if (!bytes)
        return std::nullopt;
    return parseJournalText(*bytes);
}

void removeJournal(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (path.ends_with(kJournalSuffix)) {
        std::string lock = path.substr(0, path.size() - kJournalSuffix.size()) + std::string(kLockSuffix);
        // A lock still held belongs to a running session and stays.
        if (!platform::isLockHeld(lock))
            std::filesystem::remove(lock, ec);
    }
}

} // namespace quillon::subtitle
