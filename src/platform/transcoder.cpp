/*
 * Picks the FFmpeg program from the process-wide override, the environment, a companion program or
 * the name set at build time, in that order. The first two end the search even when they lead to
 * nothing. The description for messages goes through the same order.
 */
#include "platform/transcoder.h"

#include "platform/process.h"
#include "platform/program_folder.h"

#include <cstdlib>
#include <mutex>

#ifndef QUILLON_FFMPEG_PROGRAM
#define QUILLON_FFMPEG_PROGRAM "ffmpeg"
#endif

namespace quillon::platform {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_override;

std::optional<std::string> currentOverride()
{
    {
        // Callers get a copy, so g_override is not touched outside the lock.
        std::lock_guard lock(g_mutex);
        if (g_override)
            return g_override;
    }
    // A variable that is set but empty still counts as an override and keeps the companion program
    // from being tried.
    if (const char* env = std::getenv("QUILLON_FFMPEG"))
        return std::string(env);
    return std::nullopt;
}

} // namespace

void setTranscoderOverride(std::optional<std::string> program)
{
    std::lock_guard lock(g_mutex);
    g_override = std::move(program);
}

std::string transcoderProgram()
{
    if (auto chosen = currentOverride())
        return findOnPath(*chosen);
    if (std::string beside = companionProgram("ffmpeg"); !beside.empty())
        return beside;
    return findOnPath(QUILLON_FFMPEG_PROGRAM);
}

std::string transcoderSearchDescription()
{
    if (auto chosen = currentOverride())
        return "'" + *chosen + "' (set by QUILLON_FFMPEG)";
    std::string configured = QUILLON_FFMPEG_PROGRAM;
    // A name with a slash is a path, so PATH is mentioned only for a bare name such as "ffmpeg".
    std::string where = configured.find('/') == std::string::npos ? "'" + configured + "' on PATH"
                                                                   : "'" + configured + "'";
    std::string folder = programFolder();
    if (folder.empty())
        return where;
    return "'ffmpeg' in " + folder + " or " + where;
}

} // namespace quillon::platform
