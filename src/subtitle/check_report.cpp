/*
 * Takes a cue list to a report, the report to JSON text and the text to a file. Times become
 * milliseconds and cue texts UTF-8 in the first step, so the later ones need no knowledge of code
 * pages. checkReportOf() sets neither confidences nor unmatched speech; the formatter prints them
 * when a caller has filled them in.
 */
#include "subtitle/check_report.h"

#include "platform/atomic_file.h"
#include "text/code_page.h"
#include "platform/native_path.h"
#include "subtitle/time_arithmetic.h"

#include <cJSON.h>

#include <cmath>
#include <memory>

namespace quillon::subtitle {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

void addTimes(cJSON* object, int64_t startMs, int64_t endMs)
{
    cJSON_AddStringToObject(object, "start", fromMilliseconds(startMs).toSubRipText().c_str());
    cJSON_AddStringToObject(object, "end", fromMilliseconds(endMs).toSubRipText().c_str());
    // JSON numbers are doubles here, which hold whole milliseconds exactly up to 2^53.
    cJSON_AddNumberToObject(object, "start_ms", static_cast<double>(startMs));
    cJSON_AddNumberToObject(object, "end_ms", static_cast<double>(endMs));
}

} // namespace

CheckReport checkReportOf(const SubtitleList& cues, const std::string& mediaUtf8)
{
    CheckReport report;
    report.media = mediaUtf8;
    for (const SubtitleEntry& entry : cues) {
        CheckedCue cue;
        cue.index = entry.index;
        cue.startMs = toMilliseconds(entry.start);
        cue.endMs = toMilliseconds(entry.end);
        cue.text = text::codePageToUtf8(entry.text);
        // The flag comes from the cue's status alone.
        cue.check = entry.status == kFlaggedCueStatus;
        report.cues.push_back(std::move(cue));
    }
    return report;
}

std::string formatCheckReport(const CheckReport& report)
{
    // Items attached below belong to this root and are freed with it, so none is deleted
    // separately.
    Json root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(root.get(), "media", report.media.c_str());
    cJSON_AddNumberToObject(root.get(), "cue_count", static_cast<double>(report.cues.size()));
    // Both arrays are attached before the loop, which puts "to_check" ahead of "cues" in the
    // output while one pass fills them. It lists cue indexes: of cues 1 to 3 with the second
    // flagged, it holds [2].
    cJSON* toCheck = cJSON_AddArrayToObject(root.get(), "to_check");
    cJSON* cues = cJSON_AddArrayToObject(root.get(), "cues");
    for (const CheckedCue& cue : report.cues) {
        if (cue.check)
            cJSON_AddItemToArray(toCheck, cJSON_CreateNumber(cue.index));
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "index", cue.index);
        addTimes(item, cue.startMs, cue.endMs);
        cJSON_AddStringToObject(item, "text", cue.text.c_str());
        cJSON_AddBoolToObject(item, "check", cue.check);
        // A negative confidence means there is none, and the field is left out; 0 is written.
        // Others are rounded to two places, 0.876 to 0.88.
        if (cue.confidence >= 0.0f)
            cJSON_AddNumberToObject(item, "confidence", std::round(cue.confidence * 100.0) / 100.0);
        cJSON_AddItemToArray(cues, item);
    }
    cJSON* unmatched = cJSON_AddArrayToObject(root.get(), "unmatched_speech");
    for (auto [from, to] : report.unmatchedSpeech) {
        cJSON* item = cJSON_CreateObject();
        addTimes(item, from, to);
        cJSON_AddItemToArray(unmatched, item);
    }
    char* text = cJSON_Print(root.get());
    // Printed text ends in a line feed and is thus not empty, so an empty result can stand for
    // failure in writeCheckReport().
    std::string out = text ? std::string(text) + "\n" : std::string();
    cJSON_free(text);
    return out;
}

std::string writeCheckReport(const std::string& path, const CheckReport& report)
{
    const std::string text = formatCheckReport(report);
    if (text.empty())
        return "cannot format the report " + path;
    platform::AtomicFile file(platform::toNativePath(path));
    // commit() is reached only after open() and write() have succeeded. The file's own error text
    // is preferred, with a general message when it has none; an empty return means success.
    if (!file.open() || !file.write(text) || !file.commit())
        return file.errorText().empty() ? "cannot write " + path : file.errorText();
    return {};
}

} // namespace quillon::subtitle
