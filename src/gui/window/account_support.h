#pragma once
// What the account dialogs share: texts between the code page and the screen, the
// duration display, the message box, and reaching the service (the embedded local one is
// started on demand, exactly as quillon-cli does).

#include "jobs/account_requests.h"
#include "jobs/service_endpoint.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace quillon::gui {

QString fromCodePage(const std::string& text);
std::string toCodePage(const QString& text);

// "1小时2分5秒" from 3725; parts that are not above zero are left out, so 0 and negative
// durations give an empty text.
QString FormatDuration(int seconds);

// The application's message box with an OK button.
void showMessage(QWidget* parent, const QString& text);

// The message for a failed request: `prefix` followed by the client library's text.
QString requestFailure(const QString& prefix, int libraryError);

// Run off the UI thread before a request: on loopback, starts the local service when
// nothing answers; a program there that is not a recognition service is named, and gets
// no request. Empty when the service can be asked, else why not (for a message).
std::string serviceUnavailableReason(const jobs::ServiceEndpoint& endpoint);

// One account request (registration, balance, cost log, history): reaches the service and
// runs `request` off the UI thread. Its reply text, or nothing after telling the user why
// with `failurePrefix` ("查询失败：", "注册失败:") over `parent`.
std::optional<std::string> askAccountService(QWidget* parent, const jobs::ServiceEndpoint& endpoint,
                                        const QString& failurePrefix,
                                        const std::function<jobs::AccountReplyText()>& request);

} // namespace quillon::gui
