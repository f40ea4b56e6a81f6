/*
 * Loads a SubRip file within the size limit, or takes bytes already in memory, and turns them into
 * cues by decoding first and parsing second. Both entry points share that second half, so they
 * give the same result for the same bytes.
 */
#include "subtitle/opened_subtitle.h"

#include "platform/native_path.h"
#include "platform/whole_file.h"
#include "subtitle/cue_text_parser.h"

namespace quillon::subtitle {

OpenedSubtitle readSubtitleFile(const std::string& path, std::string_view encoding)
{
    OpenedSubtitle result;
    std::optional<std::string> bytes = platform::readWholeFile(platform::toNativePath(path), kMaxSubtitleFileBytes);
    if (!bytes) {
        result.failure = SubtitleReadFailure::Unreadable;
        return result;
    }
    return readSubRipText(*bytes, encoding);
}

OpenedSubtitle readSubRipText(std::string_view bytes, std::string_view encoding)
{
    OpenedSubtitle result;
    result.decoding = text::decodeText(bytes, encoding);
    result.format = "srt";
    result.writable = SubtitleFormat::SubRip;
    if (!parseCueText(result.decoding.text, result.cues, CueIndexForm::Single)) {
        result.failure = SubtitleReadFailure::Unreadable;
        result.detail = "out of memory";
        return result;
    }
    // The cues own their strings, so the decoded copy can go; clear() alone would keep its
    // capacity allocated.
    result.decoding.text.clear();
    result.decoding.text.shrink_to_fit();
    result.opened = true;
    return result;
}

} // namespace quillon::subtitle
