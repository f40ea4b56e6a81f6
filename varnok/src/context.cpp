/*
 * Creates, aborts and destroys the context that the C calls share, and keeps each accepted reply
 * in it. The abort flag is the one member meant to be touched from another thread during a
 * request.
 */
#include "context.h"

#include "varnok.h"

#include <cstdio>
#include <new>

namespace quillon::varnok {

const Message& storeReply(subtitle_context& context, int type, Message reply)
{
    // Types count from 1, so type 1 uses slot 0; at() throws for a type outside the table.
    Message& slot = context.replies.at(static_cast<std::size_t>(type - 1));
    slot = std::move(reply);
    return slot;
}

void reportParamError()
{
    std::fputs("param error\n", stdout);
    std::fflush(stdout);
}

}  // namespace quillon::varnok

namespace {

// A dotted-decimal IPv4 address never needs more; longer texts are refused
// rather than cut to some other address.
constexpr std::size_t kServerTextCapacity = 63;

}  // namespace

subtitle_context* subtitle_start(const char* server, int port)
{
    if (!server || port <= 0 || port > 65535
        || std::char_traits<char>::length(server) > kServerTextCapacity) {
        quillon::varnok::reportParamError();
        return nullptr;
    }
    try {
        auto* context = new subtitle_context;
        context->server = server;
        context->port = port;
        return context;
    } catch (...) {
        return nullptr;
    }
}

void subtitle_end(subtitle_context* context)
{
    delete context;
}

void subtitle_abort(subtitle_context* context)
{
    // Relaxed order is enough because the flag announces no other data.
    if (context)
        context->aborted.store(true, std::memory_order_relaxed);
}
