#pragma once
// The recording upload from the service's side: session and balance check, resume
// offset, receiving the rest of the recording and the transcript, fingerprint
// checks, alignment with progress replies, billing and the timed text.

#include "server/request.h"

#include <asio.hpp>

#include <chrono>

namespace quillon::server {

class Connection;

using wire::kStatusProgress;
using wire::kStatusBalanceExhausted;
inline constexpr std::int64_t kWaveHeaderSize = 44;
inline constexpr std::int64_t kBytesPerSecond = 32000;  // 16 kHz mono 16-bit

// Whole seconds the client's announced size stands for, rounded up.
std::int64_t impliedSeconds(std::int64_t audioSize);

asio::awaitable<void> runUploadExchange(Connection& connection, const UploadRequest& request,
                                        std::chrono::steady_clock::time_point started);

} // namespace quillon::server
