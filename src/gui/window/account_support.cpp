/*
 * Helpers shared by the account windows: text conversion, message boxes and requests to the
 * service. askAccountService ties them together: on a worker thread it checks the service and
 * sends the request, then reports a failure on the UI thread.
 */
#include "gui/window/account_support.h"

#include "gui/window/background_request.h"
#include "jobs/account_texts.h"
#include "jobs/embedded_service.h"
#include "jobs/service_account.h"
#include "jobs/service_probe.h"
#include "text/code_page.h"

#include <QCoreApplication>
#include <QAbstractButton>
#include <QMessageBox>

namespace quillon::gui {

QString fromCodePage(const std::string& text)
{
    // Goes through UTF-8, the encoding fromStdString expects.
    return QString::fromStdString(text::codePageToUtf8(text));
}

std::string toCodePage(const QString& text)
{
    return text::utf8ToCodePage(text.toStdString());
}

QString FormatDuration(int seconds)
{
    jobs::DurationParts parts = jobs::splitDuration(seconds);
    QString text;
    // Zero parts are skipped even in the middle, so 3605 seconds shows hours and seconds without
    // minutes.
    if (parts.hours > 0)
        text += QCoreApplication::translate("quillon::gui::Account", "%1小时").arg(parts.hours);
    if (parts.minutes > 0)
        text += QCoreApplication::translate("quillon::gui::Account", "%1分").arg(parts.minutes);
    if (parts.seconds > 0)
        text += QCoreApplication::translate("quillon::gui::Account", "%1秒").arg(parts.seconds);
    return text;
}

void showMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Lirandu"), text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("quillon::gui::Account", "确定"));
    box.exec();
}

QString requestFailure(const QString& prefix, int libraryError)
{
    return prefix + QString::fromStdString(jobs::libraryErrorText(libraryError));
}

std::string serviceUnavailableReason(const jobs::ServiceEndpoint& endpoint)
{
    // The order matters: what answers at the endpoint can be judged only once something is running
    // there.
    jobs::ServiceCheck check = jobs::ensureServiceRunning(endpoint);
    if (check.state == jobs::ServiceState::Failed)
        return check.error;
    return jobs::foreignServiceProblem(endpoint);
}

std::optional<std::string> askAccountService(QWidget* parent, const jobs::ServiceEndpoint& endpoint,
                                        const QString& failurePrefix,
                                        const std::function<jobs::AccountReplyText()>& request)
{
    struct Outcome {
        std::string unavailable;
        jobs::AccountReplyText reply;
    };
    Outcome outcome = runRequest([&] {
        Outcome o;
        o.unavailable = serviceUnavailableReason(endpoint);
        // The request is sent only when the service can be asked; otherwise reply stays as
        // constructed, so unavailable must be tested before it.
        if (o.unavailable.empty())
            o.reply = request();
        return o;
    });
    if (!outcome.unavailable.empty()) {
        showMessage(parent, failurePrefix + QString::fromStdString(outcome.unavailable));
        return std::nullopt;
    }
    if (!outcome.reply.ok()) {
        showMessage(parent, requestFailure(failurePrefix, outcome.reply.error));
        return std::nullopt;
    }
    // An empty reply text is still a value here; nullopt is kept for failures that were already
    // shown.
    return std::move(outcome.reply.reply);
}

} // namespace quillon::gui
