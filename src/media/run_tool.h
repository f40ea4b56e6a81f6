#pragma once
// RunTool: one run of the external transcoder, hidden, waited for. The transcoder is
// found by platform::transcoderProgram(); arguments go over as a vector, unquoted.

#include "platform/process.h"

#include <stop_token>
#include <string>
#include <vector>

namespace quillon::media {

struct ToolRun {
    std::string program;              // the transcoder that ran; "" when none was found
    platform::ProcessResult process;  // its outcome and the tail of its output

    bool found() const { return !program.empty(); }
    bool succeeded() const { return found() && process.succeeded(); }
    // Why the run failed, in one line: no transcoder, could not start, or what the
    // transcoder said last. "" when it succeeded.
    std::string failureText() const;
};

// `arguments` are everything after the program name, starting with "-y".
// A stop request ends the transcoder (process.stopped tells).
ToolRun RunTool(const std::vector<std::string>& arguments, std::stop_token stop = {});

} // namespace quillon::media
