/*
 * Runs the service from start to exit. runServer opens the storage, binds the port and spawns two
 * coroutines on one io_context: one accepts and admits connections, the other checks once a second
 * on the data folder, idleness and old partial files. A signal or the second coroutine calls stop,
 * which sets context.stopping, closes the acceptor and starts the drain. The drain releases the
 * work guard, after which io.run() can return and the threads and pools are joined. The
 * ServerContext is what these parts share, and both loops test its stopping flag.
 */
#include "server/server.h"

#include "server/connection.h"
#include "server/credentials.h"
#include "server/local_peer.h"
#include "server/server_context.h"

#include <asio.hpp>

#include <csignal>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace quillon::server {

namespace {

using asio::ip::tcp;

constexpr auto kDrainLimit = std::chrono::seconds(30);

// Whether a new connection may stay. When one address, or everybody, holds all the
// slots it may, the connection that has waited longest for a request frame that does
// not come makes room, so that slow or silent clients cannot lock others out.
bool admit(ServerContext& context, tcp::socket& socket)
{
    asio::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const auto local = socket.local_endpoint(ec);
    if (ec)
        return false;
    if (context.config.local) {
        // This user's service: another local user's program gets nothing from it.
        std::optional<uid_t> owner;
        if (remote.address().is_v4() && local.address().is_v4())
            owner = loopbackPeerOwner({remote.address().to_v4().to_uint(), remote.port()},
                                      {local.address().to_v4().to_uint(), local.port()});
        // An owner that could not be found is refused just like a foreign one; owner stays empty
        // unless both ends are IPv4.
        if (!owner || *owner != ::getuid()) {
            context.log.message("refused " + remote.address().to_string() + ":" + std::to_string(remote.port())
                                + ": " + (owner ? "another user's program (uid " + std::to_string(*owner) + ")"
                                                : std::string("its owner is not known")));
            return false;
        }
    }
    // With maxPerAddress at 256, the 257th connection gets in only if a waiting one from the same
    // address can be evicted. The second check passes nullptr, so its eviction is not tied to an
    // address.
    const std::string address = remote.address().to_string();
    if (context.connections.countFrom(address) >= std::size_t(context.config.maxPerAddress)
        && !context.connections.evictOldestWaiting(&address)) {
        context.log.message("refused a connection: too many open from " + address);
        return false;
    }
    if (context.connections.count() >= std::size_t(context.config.maxConnections)
        && !context.connections.evictOldestWaiting(nullptr)) {
        context.log.message("refused a connection: too many open");
        return false;
    }
    return true;
}

asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, ServerContext& context, asio::io_context& io)
{
    for (;;) {
        // A strand for each socket keeps its handlers from running at the same time on two io
        // threads.
        tcp::socket socket(asio::make_strand(io));
        asio::error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        // Closing the acceptor ends the pending accept with an error, so the stop is tested before
        // ec; otherwise it would be logged as a failed accept.
        if (context.stopping || !acceptor.is_open())
            co_return;
        if (ec) {
            // Out of descriptors, most likely: wait for some to be released.
            context.log.message(std::string("accept failed: ") + ec.message());
            // Without the pause a lasting failure would make this loop spin; with it, about ten
            // log lines a second at most.
            asio::steady_timer pause(io, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (!admit(context, socket)) {
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Connection>(context, std::move(socket))->start();
    }
}

// Started by stop. Repeats stopAll every 50 ms, so a connection that was added after one call is
// reached by the next, and gives up after kDrainLimit.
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
    // With the guard gone, run() returns as soon as no handlers or waits remain.
    work.reset();
}

// Once a second: sweeps abandoned partial uploads every sweepInterval, and stops the
// service when its data folder is gone or, if asked, when nobody has used it for a while.
asio::awaitable<void> housekeeping(ServerContext& context, asio::io_context& io, std::function<void(const char*, int)> stop)
{
    const ServerConfig& config = context.config;
    struct stat original{};
    ::stat(config.dataDir.c_str(), &original);
    auto lastSweep = std::chrono::steady_clock::now();
    auto lastBusy = std::chrono::steady_clock::now();
    asio::steady_timer timer(io);
    while (!context.stopping) {
        // stop does not cancel this timer, so io.run() may last up to a second longer, until the
        // loop wakes and sees stopping.
        timer.expires_after(std::chrono::seconds(1));
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (context.stopping)
            break;
        const auto now = std::chrono::steady_clock::now();
        struct stat current{};
        // Device and inode are compared with those seen at the start, so a different folder put
        // under the same path also counts as gone: the store opened at startup would still belong
        // to the old one.
        if (::stat(config.dataDir.c_str(), &current) != 0 || current.st_ino != original.st_ino
            || current.st_dev != original.st_dev) {
            stop("the data folder is gone", 1);
            break;
        }
        if (context.connections.count() > 0)
            lastBusy = now;
        else if (config.exitWhenIdle.count() > 0 && now - lastBusy >= config.exitWhenIdle) {
            stop("idle", 0);
            break;
        }
        if (now - lastSweep >= config.sweepInterval) {
            lastSweep = now;
            RecordingStore& recordings = context.recordings;
            const auto age = config.partialLifetime;
            const int removed = co_await runOn(context.filePool, [&recordings, age] { return recordings.removeStalePartials(age); });
            if (removed > 0)
                context.log.message("removed " + std::to_string(removed) + " abandoned partial uploads");
        }
    }
}

// Writes the number and a line end whole under a temporary name, then renames it into
// place: a reader sees the old file or the new one, never a part.
bool writeNumberFile(const std::filesystem::path& file, long long number)
{
    // The temporary file lies beside the target, so the rename stays in one folder; the process id
    // keeps two processes from writing the same one.
    const auto temp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << number << '\n';
        // Flushing brings a full disk to light before the old file is replaced. The stream closes
        // at the end of this block, ahead of the rename.
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec)
        std::filesystem::remove(temp, ec);
    return !ec;
}

// Removes the pid file at exit while it still names this process (a later service may
// have replaced it).
void removeOwnPidFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    long long pid = 0;
    if (in >> pid && pid == ::getpid()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

} // namespace

int runServer(const ServerConfig& givenConfig)
{
    // A copy, because alignRunner may be filled in below; that has to happen before the context is
    // built from it.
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
    // Nothing listens yet, so no upload of this process can have its partial open.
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

    // Declared ahead of the block that holds io: locals are destroyed in reverse order, so
    // coroutines that go down with io can still refer to the context, the store and the log.
    ServerContext context(config, *store, recordings, log);
    int exitStatus = 0;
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
        // Asked of the socket, since port 0 in the config lets the system choose. Both files are
        // written after listen(), so whoever reads them can connect at once.
        const unsigned short port = acceptor.local_endpoint().port();
        if (!config.portFile.empty() && !writeNumberFile(config.portFile, port)) {
            log.message("cannot write " + config.portFile.string());
            return 1;
        }
        if (!config.pidFile.empty() && !writeNumberFile(config.pidFile, ::getpid())) {
            log.message("cannot write " + config.pidFile.string());
            return 1;
        }
        log.message("listening on " + address.to_string() + ":" + std::to_string(port)
                    + (config.local ? " (local)" : ""));

        // Keeps run() from returning before drainThenRelease lets go of it.
        auto work = asio::make_work_guard(io);
        asio::co_spawn(io, acceptConnections(acceptor, context, io), asio::detached);

        asio::signal_set signals(io, SIGTERM, SIGINT);
        // Runs on the io threads only; the first reason wins.
        std::mutex stopMutex;
        // Called by the signal handler and by housekeeping. The flag goes up before the acceptor
        // closes, so the accept loop sees it when its wait ends. Cancelling the signals releases a
        // wait that would otherwise keep run() from returning; the handler gets that as an error
        // and ignores it.
        auto stop = [&](const char* reason, int status) {
            std::lock_guard lock(stopMutex);
            if (context.stopping)
                return;
            log.message(std::string("stopping: ") + reason);
            exitStatus = status;
            context.stopping = true;
            asio::error_code ignored;
            acceptor.close(ignored);
            signals.cancel(ignored);
            asio::co_spawn(io, drainThenRelease(context, io, work), asio::detached);
        };
        signals.async_wait([&](const asio::error_code& waitError, int signal) {
            if (!waitError)
                stop(signal == SIGTERM ? "SIGTERM" : "SIGINT", 0);
        });
        asio::co_spawn(io, housekeeping(context, io, stop), asio::detached);

        // This thread runs io as well: an ioThreads of 2 starts one extra, and 0 or less still
        // leaves this one.
        std::vector<std::thread> threads;
        for (int i = 1; i < std::max(1, config.ioThreads); ++i)
            threads.emplace_back([&io] { io.run(); });
        io.run();
        for (auto& thread : threads)
            thread.join();
        // Joined once no io thread is left to hand the pools new jobs, and while io and the
        // context still exist.
        context.joinPools();
    }
    if (!config.pidFile.empty())
        removeOwnPidFile(config.pidFile);
    log.message("stopped");
    return exitStatus;
}

} // namespace quillon::server
