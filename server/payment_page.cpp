/*
 * Serves a small web page where the holder of a live session sees the remaining time and, on a
 * local service, adds hours to it. A request's id is decoded into a user and a session, the
 * session is looked up in the account store, and the first check that fails writes the refusal.
 * Both handlers pass through these checks, so the POST does not rely on the page having been
 * shown. start() binds on the caller's thread and then serves on another, which stop() ends and
 * joins. The config is held by reference and must outlive the page.
 */
#include "server/payment_page.h"

#include "server/account_service.h"
#include "server/store.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <charconv>
#include <mutex>
#include <thread>

namespace quillon::server {
namespace {

// Works character by character, so the '&' of an entity just written is not escaped again. Both
// quote marks are covered, which lets the result stand inside a quoted attribute.
std::string escapeHtml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the title is escaped here. The body goes in as markup, so callers must pass outside text
// through escapeHtml() first.
std::string page(std::string_view title, std::string_view body)
{
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title)
        + "</title><style>body{font-family:'Noto Sans CJK SC',sans-serif;margin:3em auto;max-width:36em;color:#222}"
          "h1{color:#027FD0;font-size:1.5em}button{background:#027FD0;color:#fff;border:0;padding:.5em 1.5em;"
          "font-size:1em}</style></head><body><h1>"
        + escapeHtml(title) + "</h1>\n" + std::string(body) + "\n</body></html>\n";
}

std::string formatHours(std::int64_t seconds)
{
    const std::int64_t hours = seconds / 3600, minutes = seconds % 3600 / 60, rest = seconds % 60;
    return std::to_string(hours) + " 小时 " + std::to_string(minutes) + " 分 " + std::to_string(rest) + " 秒";
}

void reply(httplib::Response& response, int status, std::string_view title, std::string_view body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    // The policy lets in only inline styles and posts to the same origin; a script or image added
    // to the page would be blocked until it is widened.
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_content(page(title, body), "text/html; charset=utf-8");
}

} // namespace

// Undoes the client's layers from the outside in: reverse the code, repair and decode the base64,
// split the fields, reverse the session. As an example of the repair, YQ== arrives as ==QY or,
// with its padding lost, as QY; both become YQ== again.
std::optional<PaymentId> decodePaymentId(std::string_view id)
{
    if (id.empty() || id.size() > 4096)
        return std::nullopt;
    // The address is not percent-encoded, so a query parser may have turned '+' into a
    // blank and dropped the leading '=' padding (the code's end, reversed): both come back.
    std::string code(id.rbegin(), id.rend());
    std::replace(code.begin(), code.end(), ' ', '+');
    // Padding is stripped and then filled up to a multiple of four, so the result is the same
    // whether all, some or none of it survived.
    while (!code.empty() && code.back() == '=')
        code.pop_back();
    while (code.size() % 4 != 0)
        code += '=';
    std::string decoded(code.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(code.data()), static_cast<int>(code.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock keeps the bytes that stand for '=' padding.
    size_t size = static_cast<size_t>(length);
    // For YQ== the decoder reports 3 bytes, and the two '=' bring that down to 1.
    for (auto it = code.rbegin(); it != code.rend() && *it == '=' && size > 0; ++it)
        --size;
    decoded.resize(size);

    std::optional<std::string> user, reversedSession;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // Splits at the first '=', so a value may contain another. Pairs without '=' and other
        // keys such as show_url are passed over, and a repeated key keeps its last value.
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (key == "user")
                user = std::string(value);
            else if (key == "sid")
                reversedSession = std::string(value);
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    if (!user || !reversedSession || user->empty() || reversedSession->empty())
        return std::nullopt;
    return PaymentId {*user, std::string(reversedSession->rbegin(), reversedSession->rend())};
}

struct PaymentPage::State {
    explicit State(const ServerConfig& c)
        : config(c)
    {
    }

    // The service's store, opened at the first request: varnokd creates it at start.
    AccountService* accounts(std::string* error)
    {
        // Requests can run on several threads at once, and the lock lets one of them open the
        // store. Once set, service is not replaced, so the pointer stays usable after the lock is
        // released. A failed open leaves it null and the next request tries again.
        std::lock_guard lock(mutex);
        if (!service) {
            store = Store::open(config.dataDir / "varnokd.db", error);
            if (!store)
                return nullptr;
            service = std::make_unique<AccountService>(*store, config);
        }
        return service.get();
    }

    // The owner of the id's session, or a refusal page already written.
    std::optional<UserRecord> owner(const std::string& idText, httplib::Response& response)
    {
        const auto id = decodePaymentId(idText);
        if (!id) {
            reply(response, 400, "充值", "<p>充值地址无效。</p>");
            return std::nullopt;
        }
        std::string error;
        AccountService* service = accounts(&error);
        if (!service) {
            reply(response, 500, "充值", "<p>服务暂时不可用。</p>");
            return std::nullopt;
        }
        const SessionLookup lookup = service->lookupSession(id->session);
        // The name must match too: a live session sent with another user's name is refused like a
        // dead one.
        if (lookup.status != kStatusOk || lookup.user.name != id->user) {
            reply(response, 403, "充值", "<p>登录已失效或不属于该用户，请在程序中重新登录后再充值。</p>");
            return std::nullopt;
        }
        return lookup.user;
    }

    void showPage(const httplib::Request& request, httplib::Response& response)
    {
        const std::string id = request.get_param_value("id");
        const auto user = owner(id, response);
        if (!user)
            return;
        if (!config.local) {
            reply(response, 200, "充值", "<p>本服务不提供在线充值，请联系服务管理员。</p>");
            return;
        }
        std::string options;
        for (int hours : {1, 5, 10, 50, 100})
            options += "<option value=\"" + std::to_string(hours) + "\">" + std::to_string(hours) + " 小时</option>";
        // The id travels in a hidden field because credit() needs it to find the owner again. It
        // came with the request, so it is escaped like the user name.
        reply(response, 200, "充值",
              "<p>用户：" + escapeHtml(user->name) + "</p><p>剩余时长：" + formatHours(user->balance)
                  + "</p><form method=\"post\" action=\"/alipay/credit\"><input type=\"hidden\" name=\"id\" value=\""
                  + escapeHtml(id) + "\"><label>充值时长 <select name=\"hours\">" + options
                  + "</select></label> <button type=\"submit\">充值</button></form>"
                    "<p>这是本机的识别服务：充值立即到账，不收取费用。</p>");
    }

    void credit(const httplib::Request& request, httplib::Response& response)
    {
        const std::string id = request.get_param_value("id");
        const auto user = owner(id, response);
        if (!user)
            return;
        if (!config.local) {
            reply(response, 403, "充值", "<p>本服务不提供在线充值，请联系服务管理员。</p>");
            return;
        }
        const std::string hoursText = request.get_param_value("hours");
        int hours = 0;
        const auto [end, ec] = std::from_chars(hoursText.data(), hoursText.data() + hoursText.size(), hours);
        // Comparing end with the end of the text turns away input such as 5x, of which from_chars
        // would read just the 5; an empty text fails through ec.
        if (ec != std::errc() || end != hoursText.data() + hoursText.size() || hours < 1 || hours > kMaxTopUpHours) {
            reply(response, 400, "充值", "<p>充值时长无效。</p>");
            return;
        }
        std::string error;
        AccountService* service = accounts(&error);
        // owner() has already decoded this same id, so the optional holds a value here.
        const auto session = decodePaymentId(id)->session;
        // The account counts in seconds: 10 hours are added as 36000.
        const AccountReply done = service->topUp(TopUpRequest {session, std::int64_t(hours) * 3600});
        if (done.status != kStatusOk) {
            reply(response, 409, "充值", "<p>充值失败：余额已达上限。</p>");
            return;
        }
        // user was read before the top-up, so showing the new balance takes a second lookup.
        const SessionLookup after = service->lookupSession(session);
        reply(response, 200, "充值成功",
              "<p>已为 " + escapeHtml(user->name) + " 充值 " + std::to_string(hours) + " 小时。</p><p>剩余时长："
                  + formatHours(after.user.balance) + "</p><p>可以关闭此页面，回到程序继续使用。</p>");
    }

    const ServerConfig& config;
    std::mutex mutex;
    // service is built on *store, so store is declared first and destroyed after it.
    std::unique_ptr<Store> store;
    std::unique_ptr<AccountService> service;
    httplib::Server http;
    std::thread thread;
};

PaymentPage::PaymentPage(const ServerConfig& config)
    : m_state(std::make_unique<State>(config))
{
    State& s = *m_state;
    s.http.Get("/alipay/index.php",
               [&s](const httplib::Request& request, httplib::Response& response) { s.showPage(request, response); });
    s.http.Post("/alipay/credit",
                [&s](const httplib::Request& request, httplib::Response& response) { s.credit(request, response); });
    s.http.set_payload_max_length(64 * 1024);
    s.http.set_read_timeout(10, 0);
    s.http.set_write_timeout(10, 0);
}

PaymentPage::~PaymentPage()
{
    // Destroying a std::thread that is still joinable ends the process, so the thread must be
    // joined before m_state goes.
    stop();
}

bool PaymentPage::start(const std::string& address, int port, std::string* error)
{
    State& s = *m_state;
    // bind_to_any_port returns the port it got, bind_to_port just a success flag; both are brought
    // to one form with -1 for failure. Binding before the thread starts lets the caller learn of a
    // failure and makes port() valid on return.
    m_port = port == 0 ? s.http.bind_to_any_port(address) : (s.http.bind_to_port(address, port) ? port : -1);
    if (m_port <= 0) {
        if (error)
            *error = "cannot listen on " + address + ":" + std::to_string(port);
        m_port = 0;
        return false;
    }
    s.thread = std::thread([&s] { s.http.listen_after_bind(); });
    return true;
}

void PaymentPage::stop()
{
    // A thread not started or already joined is not joinable, so a repeated call does nothing.
    if (m_state->thread.joinable()) {
        m_state->http.stop();
        m_state->thread.join();
    }
}

} // namespace quillon::server

namespace quillon::server {

PaymentOptions takePaymentOptions(std::vector<std::string>& args)
{
    PaymentOptions options;
    for (std::size_t i = 0; i < args.size();) {
        std::string* target = args[i] == "--pay-listen" ? &options.listen
            : args[i] == "--pay-port-file"             ? &options.portFile
                                                       : nullptr;
        if (!target) {
            ++i;
            continue;
        }
        // An option at the very end has no value. It is taken out all the same and the reason is
        // left in error, which startPaymentPage() does not read, so the caller has to.
        if (i + 1 >= args.size()) {
            options.error = args[i] + " needs a value";
            args.erase(args.begin() + long(i));
            continue;
        }
        *target = args[i + 1];
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    }
    return options;
}

std::unique_ptr<PaymentPage> startPaymentPage(const ServerConfig& config, const PaymentOptions& options)
{
    std::string listen = options.listen;
#ifdef QUILLON_PAY_LISTEN
    // The build's top-up address names this machine: the local service serves it.
    if (listen.empty() && config.local && std::string_view(QUILLON_PAY_LISTEN).rfind("127.", 0) == 0)
        listen = QUILLON_PAY_LISTEN;
#endif
    if (listen.empty())
        return nullptr;
    const auto colon = listen.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        const char* first = listen.data() + colon + 1;
        const char* last = listen.data() + listen.size();
        const auto [end, ec] = std::from_chars(first, last, port);
        if (ec != std::errc() || end != last || port < 0 || port > 65535)
            port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "varnokd: --pay-listen needs ADDR:PORT, not %s; no top-up page\n", listen.c_str());
        return nullptr;
    }
    auto page = std::make_unique<PaymentPage>(config);
    std::string error;
    if (!page->start(listen.substr(0, colon), port, &error)) {
        std::fprintf(stderr, "varnokd: top-up page: %s; going on without it\n", error.c_str());
        return nullptr;
    }
    std::fprintf(stderr, "varnokd: top-up page at http://%s:%d/alipay/index.php\n", listen.substr(0, colon).c_str(),
                 page->port());
    if (!options.portFile.empty()) {
        // Written under a temporary name and then renamed, so that a reader waiting for the file
        // does not find it half written. The ofstream is a temporary object, closed at the end of
        // its statement and so before the rename.
        const std::string temp = options.portFile + ".tmp";
        std::ofstream(temp, std::ios::trunc) << page->port() << '\n';
        std::rename(temp.c_str(), options.portFile.c_str());
    }
    return page;
}

} // namespace quillon::server
