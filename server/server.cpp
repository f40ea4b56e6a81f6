#include "server/server.h"

#include "server/connection.h"
#include "server/credentials.h"
#include "server/server_context.h"

#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace quillon::server {

namespace {

using asio::ip::tcp;

constexpr auto kDrainLimit = std::chrono::seconds(30);

asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, ServerContext& context, asio::io_context& io)
{
    for (;;) {
        tcp::socket socket(asio::make_strand(io));
        asio::error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (context.stopping || !acceptor.is_open())
            co_return;
        if (ec) {
            // Out of descriptors, most likely: wait for some to be released.
            context.log.message(std::string("accept failed: ") + ec.message());
            asio::steady_timer pause(io, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (context.connections.count() >= std::size_t(context.config.maxConnections)) {
            context.log.message("refused a connection: too many open");
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Connection>(context, std::move(socket))->start();
    }
}

asio::awaitable<void> drainThenRelease(ServerContext& context, asio::io_context& io,
                                       asio::executor_work_guard<asio::io_context::executor_type>& work)
{
    asio::steady_timer timer(io);
    const auto giveUp = std::chrono::steady_clock::now() + kDrainLimit;
    while (context.connections.count() > 0 && std::chrono::steady_clock::now() < giveUp) {
        context.connections.stopAll();
        timer.expires_after(std::chrono::milliseconds(50));
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (context.connections.count() > 0) {
        context.log.message("stopping with connections still open");
        io.stop();
    }
    work.reset();
}

bool writePortFile(const std::filesystem::path& file, unsigned short port)
{
    const auto temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << '\n';
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    return !ec;
}

} // namespace

int runServer(const ServerConfig& givenConfig)
{
    ServerConfig config = givenConfig;
    RequestLog log(stderr);
    if (!initCredentials()) {
        log.message("cannot start libsodium");
        return 1;
    }
    std::error_code fsError;
    std::filesystem::create_directories(config.dataDir, fsError);
    if (fsError) {
        log.message("cannot create " + config.dataDir.string() + ": " + fsError.message());
        return 1;
    }
    std::string error;
    auto store = Store::open(config.dataDir / "varnokd.db", &error);
    if (!store) {
        log.message("cannot open the store in " + config.dataDir.string() + ": " + error);
        return 1;
    }
    RecordingStore recordings(config.dataDir);
    if (!recordings.prepare(&error)) {
        log.message("cannot prepare the recording folder: " + error);
        return 1;
    }
    if (const int removed = recordings.removeStalePartials(config.partialLifetime); removed > 0)
        log.message("removed " + std::to_string(removed) + " abandoned partial uploads");

    asio::error_code ec;
    const auto address = asio::ip::make_address(config.listenAddress, ec);
    if (ec) {
        log.message("not an IP address: " + config.listenAddress);
        return 1;
    }
    if (config.local && !address.is_loopback()) {
        log.message("--local serves this machine only; listen on a loopback address");
        return 1;
    }

    if (config.alignRunner.empty()) {
        config.alignRunner = std::filesystem::read_symlink("/proc/self/exe", fsError).string();
        if (fsError) {
            log.message("cannot find this program for the alignment runner: " + fsError.message());
            return 1;
        }
    }

    ServerContext context(config, *store, recordings, log);
    {
        asio::io_context io(std::max(1, config.ioThreads));
        tcp::acceptor acceptor(io);
        const tcp::endpoint endpoint(address, config.port);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            log.message("cannot listen on " + config.listenAddress + ":" + std::to_string(config.port) + ": "
                        + ec.message());
            return 1;
        }
        const unsigned short port = acceptor.local_endpoint().port();
        if (!config.portFile.empty() && !writePortFile(config.portFile, port)) {
            log.message("cannot write " + config.portFile.string());
            return 1;
        }
        log.message("listening on " + address.to_string() + ":" + std::to_string(port)
                    + (config.local ? " (local)" : ""));

        auto work = asio::make_work_guard(io);
        asio::co_spawn(io, acceptConnections(acceptor, context, io), asio::detached);

        asio::signal_set signals(io, SIGTERM, SIGINT);
        signals.async_wait([&](const asio::error_code& waitError, int signal) {
            if (waitError)
                return;
            log.message(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            context.stopping = true;
            asio::error_code ignored;
            acceptor.close(ignored);
            asio::co_spawn(io, drainThenRelease(context, io, work), asio::detached);
        });

        std::vector<std::thread> threads;
        for (int i = 1; i < std::max(1, config.ioThreads); ++i)
            threads.emplace_back([&io] { io.run(); });
        io.run();
        for (auto& thread : threads)
            thread.join();
        context.joinPools();
    }
    log.message("stopped");
    return 0;
}

} // namespace quillon::server
