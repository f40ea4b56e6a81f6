/*
 * Turns the update manifest's text into a Manifest and back, and supplies the checks on package
 * names and times that this needs. parseManifest reads the first three lines by position and later
 * ones by key, then hands out the result only if the required fields pass their tests.
 * formatManifest writes the same layout, and formatUtcTime writes the time format that
 * parseUtcTime reads.
 */
#include "update/manifest.h"

#include "update/version_number.h"

#include <charconv>
#include <vector>

namespace quillon::update {
namespace {

std::string_view trim(std::string_view s)
{
    // The carriage return counts as blank, so files with CRLF line ends parse the same.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Whatever stands before the "=" is dropped unread: "version=1.2" and a bare "1.2" both give
// "1.2".
std::string_view afterEquals(std::string_view line)
{
    size_t eq = line.find('=');
    return trim(eq == std::string_view::npos ? line : line.substr(eq + 1));
}

bool parseNumber(std::string_view text, uint64_t& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be digits: "12a" stops early at "a", and a value beyond 64 bits sets ec.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool isHexDigest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    // Capital A to F are refused, so a digest has just one spelling.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

ManifestParse parseManifest(std::string_view body)
{
    ManifestParse result;
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        size_t lf = body.find('\n', start);
        if (lf == std::string_view::npos)
            break; // a last line without its line feed does not count
        lines.push_back(body.substr(start, lf - start));
        start = lf + 1;
    }
    if (lines.size() < 3) {
        result.error = "the manifest has fewer than three lines";
        return result;
    }
    Manifest m;
    m.version = std::string(afterEquals(lines[0]));
    m.description = std::string(afterEquals(lines[1]));
    m.packageAddress = std::string(afterEquals(lines[2]));
    bool haveSize = false, haveSerial = false, haveExpires = false;
    for (size_t i = 3; i < lines.size(); ++i) {
        std::string_view line = trim(lines[i]);
        size_t eq = line.find('=');
        if (line.empty() || eq == std::string_view::npos)
            continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // A repeated key overrides the earlier one, its success flag included: "size=10" followed
        // by "size=x" ends with no size and is refused. Unknown keys are skipped.
        if (key == "size") {
            haveSize = parseNumber(value, m.packageSize);
        } else if (key == "sha256") {
            m.packageSha256 = std::string(value);
        } else if (key == "serial") {
            haveSerial = parseNumber(value, m.serial);
        } else if (key == "expires") {
            auto t = parseUtcTime(value);
            haveExpires = t.has_value();
            m.expires = t.value_or(0);
        }
    }
    // The first failed test supplies the error. The manifest is set only in the last branch, so a
    // caller never gets partly checked fields.
    if (!parseVersion(m.version))
        result.error = "the manifest's version \"" + m.version + "\" is not a version number";
    else if (packageFileName(m.packageAddress).empty())
        result.error = "the manifest's package address \"" + m.packageAddress + "\" names no package file";
    else if (!haveSize || m.packageSize == 0)
        result.error = "the manifest gives no package size";
    else if (!isHexDigest(m.packageSha256))
        result.error = "the manifest gives no SHA-256 of the package";
    else if (!haveSerial)
        result.error = "the manifest has no serial number";
    else if (!haveExpires)
        result.error = "the manifest has no expiry date";
    else
        result.manifest = std::move(m);
    return result;
}

// The first three lines must keep this order because parseManifest finds them by position. No
// field may hold a line feed.
std::string formatManifest(const Manifest& m)
{
    return "version=" + m.version + "\n" + "description=" + m.description + "\n" + "package=" + m.packageAddress
        + "\n" + "size=" + std::to_string(m.packageSize) + "\n" + "sha256=" + m.packageSha256 + "\n"
        + "serial=" + std::to_string(m.serial) + "\n" + "expires=" + formatUtcTime(m.expires) + "\n";
}

std::string packageFileName(std::string_view address)
{
    // "p/app-1.tgz?x=1" becomes "app-1.tgz". An address ending in "/" leaves an empty name and is
    // refused.
    size_t cut = address.find_first_of("?#");
    if (cut != std::string_view::npos)
        address = address.substr(0, cut);
    size_t slash = address.rfind('/');
    std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
    // Refusing a leading dot also shuts out "." and "..", which would name a folder.
    if (name.empty() || name.front() == '.' || name.size() > 200)
        return {};
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
              || c == '_'))
            return {};
    return std::string(name);
}

std::optional<std::time_t> parseUtcTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto field = [&](size_t at, size_t length, int& out) {
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + length, out);
        // The number must use up the field's full width: "1x" as a month stops after one digit and
        // fails.
        return ec == std::errc() && end == text.data() + at + length;
    };
    std::tm tm {};
    int year = 0, month = 0;
    if (!field(0, 4, year) || !field(5, 2, month) || !field(8, 2, tm.tm_mday) || !field(11, 2, tm.tm_hour)
        || !field(14, 2, tm.tm_min) || !field(17, 2, tm.tm_sec))
        return std::nullopt;
    if (month < 1 || month > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59
        || tm.tm_sec > 60)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2025-03 becomes 125 and 2. timegm reads the
    // fields as UTC, where mktime would apply the local time zone.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    return timegm(&tm);
}

std::string formatUtcTime(std::time_t time)
{
    std::tm tm {};
    gmtime_r(&time, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

} // namespace quillon::update
