#pragma once
// A client-library context that lives for one scope, and that a stop request aborts:
// whatever request runs on it then ends within a tenth of a second with
// VARNOK_ERROR_ABORTED.

#include "jobs/service_endpoint.h"

#include <varnok.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace quillon::jobs {

class ServiceContext {
public:
    ServiceContext(const ServiceEndpoint& endpoint, std::stop_token stop)
        : m_context(subtitle_start(endpoint.address.c_str(), endpoint.port))
    {
        if (m_context)
            m_abort.emplace(std::move(stop), AbortContext {m_context.get()});
    }
    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    subtitle_context* get() const { return m_context.get(); }
    // Ends the context now; texts it handed out go with it.
    void close()
    {
        m_abort.reset();
        m_context.reset();
    }

private:
    struct EndContext {
        void operator()(subtitle_context* c) const { subtitle_end(c); }
    };
    struct AbortContext {
        subtitle_context* context;
        void operator()() const { subtitle_abort(context); }
    };

    // Declared in this order so the stop callback is gone before the context ends.
    std::unique_ptr<subtitle_context, EndContext> m_context;
    std::optional<std::stop_callback<AbortContext>> m_abort;
};

} // namespace quillon::jobs
