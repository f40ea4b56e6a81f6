#pragma once

#include "message.h"
#include "upload_job.h"
#include "varnok/wire.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace quillon::varnok {

constexpr int kRequestTypeCount = wire::kRequestTypeCount;

}  // namespace quillon::varnok

struct subtitle_context {
    std::string server;
    int port = 0;
    int lastType = 0;
    // Latest accepted reply of each request type (index = type - 1); the
    // texts handed out to callers live here.
    std::array<quillon::varnok::Message, quillon::varnok::kRequestTypeCount> replies;
    std::unique_ptr<quillon::varnok::UploadJob> upload;
    // Set by subtitle_abort from any thread; never cleared.
    std::atomic<bool> aborted{false};
};

namespace quillon::varnok {

const Message& storeReply(subtitle_context& context, int type, Message reply);

// The reply's body as handed to callers: NULL when it had none.
inline const char* replyText(const Message& reply)
{
    return reply.hasBody ? reply.body.c_str() : nullptr;
}

void reportParamError();

// Once the context is aborted every request on it fails with this number,
// whatever step noticed first.
inline bool abortedRequest(const subtitle_context& context)
{
    return context.aborted.load(std::memory_order_relaxed);
}

}  // namespace quillon::varnok
