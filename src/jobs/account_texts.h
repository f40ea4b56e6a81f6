#pragma once
// The account texts the service sends back (balance, consumption log, upload history) read
// into rows, and the checks a registration or a password change gets before it is sent.
// Pure text handling: the window shows the rows and words the problems.

#include <string>
#include <string_view>
#include <vector>

namespace quillon::jobs {

// The pieces between the separators: k separators give k + 1 pieces, empty ones included.
std::vector<std::string> SplitFields(std::string_view line, char separator = ',');

// Without leading and trailing space, tab, CR and LF.
std::string TrimBlanks(std::string_view text);

// A decimal number as atoi reads it (leading blanks, an optional sign, digits up to the
// first other character; 0 when there are none), saturated to the int range.
int leadingNumber(std::string_view text);

// Hours, minutes and seconds of a duration, in signed arithmetic: a negative duration
// gives parts that are not above zero, which a display leaves out.
struct DurationParts {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
DurationParts splitDuration(int totalSeconds);

// The e-mail form the service takes: ASCII letters, digits, "-_.@"; one "@", not first;
// a dot after it with at least one character between and after.
bool IsValidEmail(std::string_view address);

// One row of the consumption log (code-page texts as received).
struct CostLogRow {
    std::string time;
    bool topUp = false;   // field 1 is "+" (blanks around it allowed)
    std::string amount;
    int seconds = 0;      // field 3 as atoi reads it
};
// Lines with fewer than 4 fields are skipped.
std::vector<CostLogRow> parseCostLog(std::string_view reply);

// One row of the upload history, in the order the window's columns show them.
struct HistoryRow {
    std::string time;
    std::string media;
    std::string mediaSize;
    std::string mediaDuration;
    std::string text;
    std::string textSize;
};
// Lines with fewer than 8 fields are skipped.
std::vector<HistoryRow> parseHistory(std::string_view reply);

// The first rule a registration breaks, in the order they are checked.
enum class RegistrationProblem {
    None,
    EmptyUserName,
    EmptyPassword,
    EmptyConfirmation,
    EmptyEmail,
    PasswordsDiffer,
    UserNameTooLong,   // more than 32 characters
    InvalidEmail,
    UserNameNotAlnum,  // anything but ASCII letters and digits
};
// UTF-8 texts as typed.
RegistrationProblem checkRegistration(std::string_view userName, std::string_view password,
                                      std::string_view confirmation, std::string_view email);

enum class PasswordChangeProblem {
    None,
    EmptyOldPassword,
    EmptyNewPassword,
    EmptyConfirmation,
    PasswordsDiffer,
};
PasswordChangeProblem checkPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                          std::string_view confirmation);

} // namespace quillon::jobs
