#include "media/run_tool.h"

#include "platform/transcoder.h"

namespace quillon::media {

std::string ToolRun::failureText() const
{
    if (!found())
        return "no transcoder found (looked for " + platform::transcoderSearchDescription() + ")";
    if (process.succeeded())
        return {};
    if (!process.started || !process.exited || process.stopped)
        return process.describe(program);
    // ffmpeg ends a missing-stream error with a hint about its own syntax; the line
    // before it is the one that says what is wrong.
    std::string line = process.lastOutputLine();
    if (line.rfind("To ignore this", 0) == 0) {
        std::string rest = process.output.substr(0, process.output.rfind(line));
        platform::ProcessResult shorter;
        shorter.output = rest;
        line = shorter.lastOutputLine();
    }
    if (line.empty())
        return process.describe(program);
    return line;
}

ToolRun RunTool(const std::vector<std::string>& arguments, std::stop_token stop)
{
    ToolRun run;
    run.program = platform::transcoderProgram();
    if (run.program.empty())
        return run;
    platform::ProcessOptions options;
    options.stop = std::move(stop);
    run.process = platform::runProcess(run.program, arguments, options);
    return run;
}

} // namespace quillon::media
