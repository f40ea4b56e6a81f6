/*
 * Turns the service's comma-separated replies into rows and checks form input before it is sent.
 * Both parsers cut the reply at LF, split each line into fields and drop a line with too few, so a
 * malformed line costs one row and not the whole reply. The form checks return at the first
 * problem, so their order decides which one the user is told about.
 */
#include "jobs/account_texts.h"

#include <climits>

namespace quillon::jobs {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts characters by skipping continuation bytes (10xxxxxx): for the bytes C3 A9, C3 & C0 is C0
// and counts, while A9 & C0 is 80 and does not.
size_t utf8Length(std::string_view text)
{
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Calls `take` for each line of the reply; a last line without LF counts.
template <typename Take>
void forEachLine(std::string_view reply, Take take)
{
    while (!reply.empty()) {
        size_t end = reply.find('\n');
        // Without an LF, end is npos and substr takes all that is left. A final LF adds no empty
        // line, and a CR before an LF stays in the line.
        take(reply.substr(0, end));
        if (end == std::string_view::npos)
            break;
        reply.remove_prefix(end + 1);
    }
}

} // namespace

std::vector<std::string> SplitFields(std::string_view line, char separator)
{
    std::vector<std::string> fields;
    for (;;) {
        size_t at = line.find(separator);
        fields.emplace_back(line.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        line.remove_prefix(at + 1);
    }
}

std::string TrimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

int leadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps value from overflowing however long the input is. The limit
        // is INT_MAX + 1 so that -2147483648 comes out exact; a positive 2147483648 is cut to
        // INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

DurationParts splitDuration(int totalSeconds)
{
    // Division truncates towards zero: 3725 gives 1, 2, 5 and -3725 gives -1, -2, -5.
    return {totalSeconds / 3600, (totalSeconds % 3600) / 60, totalSeconds % 60};
}

bool IsValidEmail(std::string_view address)
{
    long at = -1;
    long lastDot = -1;
    for (size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        if (c == '@') {
            if (i == 0 || at >= 0)
                return false;
            at = static_cast<long>(i);
        } else if (c == '.') {
            // Dots before the @ are accepted but not remembered, since the final test concerns
            // only the part after it.
            if (at >= 0)
                lastDot = static_cast<long>(i);
        } else if (!isAsciiAlnum(c) && c != '-' && c != '_') {
            return false;
        }
    }
    long n = static_cast<long>(address.size());
    return at >= 0 && lastDot > at && lastDot - at >= 2 && n - at >= 4 && n - lastDot >= 2;
}

std::vector<CostLogRow> parseCostLog(std::string_view reply)
{
    std::vector<CostLogRow> rows;
    forEachLine(reply, [&](std::string_view line) {
        std::vector<std::string> fields = SplitFields(line);
        if (fields.size() < 4)
            return;
        // Fields after the fourth are ignored, and a CR ending field 3 does no harm because
        // leadingNumber stops at it.
        rows.push_back({fields[0], TrimBlanks(fields[1]) == "+", fields[2], leadingNumber(fields[3])});
    });
    return rows;
}

std::vector<HistoryRow> parseHistory(std::string_view reply)
{
    std::vector<HistoryRow> rows;
    forEachLine(reply, [&](std::string_view line) {
        std::vector<std::string> f = SplitFields(line);
        if (f.size() < 8)
            return;
        // The reply has the text's fields (3, 4) before the media's (5 to 7), while HistoryRow
        // wants the media first; fields 1 and 2 are not used.
        rows.push_back({f[0], f[5], f[6], f[7], f[3], f[4]});
    });
    return rows;
}

RegistrationProblem checkRegistration(std::string_view userName, std::string_view password,
                                      std::string_view confirmation, std::string_view email)
{
    if (userName.empty())
        return RegistrationProblem::EmptyUserName;
    if (password.empty())
        return RegistrationProblem::EmptyPassword;
    if (confirmation.empty())
        return RegistrationProblem::EmptyConfirmation;
    if (email.empty())
        return RegistrationProblem::EmptyEmail;
    // Comes after the empty checks, so a missing confirmation is reported as missing and not as
    // different.
    if (password != confirmation)
        return RegistrationProblem::PasswordsDiffer;
    if (utf8Length(userName) > 32)
        return RegistrationProblem::UserNameTooLong;
    if (!IsValidEmail(email))
        return RegistrationProblem::InvalidEmail;
    for (char c : userName) {
        if (!isAsciiAlnum(c))
            return RegistrationProblem::UserNameNotAlnum;
    }
    return RegistrationProblem::None;
}

// The old password is only checked for being present; whether it is right is left to the service.
PasswordChangeProblem checkPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                          std::string_view confirmation)
{
    if (oldPassword.empty())
        return PasswordChangeProblem::EmptyOldPassword;
    if (newPassword.empty())
        return PasswordChangeProblem::EmptyNewPassword;
    if (confirmation.empty())
        return PasswordChangeProblem::EmptyConfirmation;
    if (newPassword != confirmation)
        return PasswordChangeProblem::PasswordsDiffer;
    return PasswordChangeProblem::None;
}

} // namespace quillon::jobs
