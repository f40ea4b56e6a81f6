#pragma once
// The top-up web page that the client's payment address points at:
//   GET  /alipay/index.php?id=ID   the page for the user and session the id names
//   POST /alipay/credit            id=ID&hours=N: adds N hours (the --local service only)
// ID is what the client composes: base64 of "user=NAME&show_url=SITE&sid=SESSION" with the
// session reversed, the whole code reversed again. A page is only shown to the owner of a
// live session. No payment is taken anywhere: the local service, one person on one
// machine, credits what is asked; any other service says that top-ups are not made here.

#include "server/server_config.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::server {

struct PaymentId {
    std::string user;
    std::string session;
};

// nullopt for an id that is not of that form.
std::optional<PaymentId> decodePaymentId(std::string_view id);

// Hours a top-up may add in one go.
inline constexpr int kMaxTopUpHours = 1000;

class PaymentPage {
public:
    explicit PaymentPage(const ServerConfig& config);
    ~PaymentPage(); // stops
    PaymentPage(const PaymentPage&) = delete;
    PaymentPage& operator=(const PaymentPage&) = delete;

    // Listens on address:port (port 0 picks one) on a thread of its own. False with a
    // reason when it cannot.
    bool start(const std::string& address, int port, std::string* error);
    int port() const { return m_port; }
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
    int m_port = 0;
};

// varnokd's options for the page: --pay-listen ADDR:PORT and --pay-port-file FILE.
struct PaymentOptions {
    std::string listen;   // empty: the build's top-up address for a --local service, else none
    std::string portFile; // written once listening
    std::string error;    // a bad option
};
// Takes the page's options out of `args`.
PaymentOptions takePaymentOptions(std::vector<std::string>& args);

// Starts the page as the options and the config say; null when there is none. A page that
// cannot listen is logged to stderr and left out: the service itself goes on.
std::unique_ptr<PaymentPage> startPaymentPage(const ServerConfig& config, const PaymentOptions& options);

} // namespace quillon::server
