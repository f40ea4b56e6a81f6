/*
 * Reads the timed paragraphs of a TTML document into a sorted cue list. readTtml parses the XML
 * with libxml2, takes the frame and tick rates from the root, and only then walks the tree, since
 * time expressions may depend on them. The walk carries each container's start time down as an
 * offset, and a paragraph's text is gathered from its nested elements. Cues are numbered again
 * after sorting. looksLikeTtml is a cheap look at the raw text that parses nothing.
 */
#include "subtitle/ttml_reader.h"

#include "subtitle/cue_lines.h"
#include "subtitle/time_arithmetic.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace quillon::subtitle {
namespace {

// Only looksLikeTtml uses this one; in the parsed tree, elements are matched by local name alone.
constexpr const char* kTtmlNamespace = "http://www.w3.org/ns/ttml";
constexpr const char* kParameterNamespace = "http://www.w3.org/ns/ttml#parameter";
// Deeper nesting than any subtitle file has: refused rather than followed.
constexpr int kMaxDepth = 64;

// The values used when the root element gives none. They matter only for times in frames or ticks.
struct Rates {
    double frameRate = 30;
    double tickRate = 1;
};

// Lets unique_ptr free the document on each way out of readTtml; nodes are valid only as long as
// it lives.
struct DocumentCloser {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// libxml2 keeps a declared prefix apart from the name, so "p" and "tt:p" both match "p".
bool named(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Without `ns`, only an attribute in no namespace is found, so a prefixed one of the same name is
// not mistaken for it.
std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* ns = nullptr)
{
    xmlChar* value = ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
                        : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(value));
    // libxml2 hands out its own copy, which must go back through xmlFree once it has been copied.
    xmlFree(value);
    return out;
}

// A TTML time expression in milliseconds: "hh:mm:ss", "hh:mm:ss.fff", "hh:mm:ss:ff"
// (frames), or a number with a unit h, m, s, ms, f (frames) or t (ticks).
std::optional<double> parseTime(std::string_view text, const Rates& rates)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    std::string s(text);
    if (s.empty())
        return std::nullopt;
    if (s.find(':') != std::string::npos) {
        int h = 0, m = 0;
        double sec = 0;
        int frames = 0;
        // Catches anything after the expected fields: if %1s matches, the count is one too high
        // and the form is refused. "00:00:01:15" at 30 frames per second counts 4 and gives 1500
        // ms; "00:00:01:15x" counts 5 and is refused.
        char rest[2] = {};
        if (std::sscanf(s.c_str(), "%d:%d:%lf:%d%1s", &h, &m, &sec, &frames, rest) == 4 && rates.frameRate > 0)
            return ((h * 60.0 + m) * 60.0 + sec + frames / rates.frameRate) * 1000.0;
        // Seconds are read as a double, so this covers both with and without a fraction:
        // "00:00:01.5" gives 1500 ms.
        if (std::sscanf(s.c_str(), "%d:%d:%lf%1s", &h, &m, &sec, rest) == 3)
            return ((h * 60.0 + m) * 60.0 + sec) * 1000.0;
        return std::nullopt;
    }
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    // Whatever follows the number must be exactly one unit, so "500ms" is not read as minutes, and
    // a bare "10" has no meaning and is refused.
    std::string unit(end);
    // strtod also accepts words such as "inf" and "nan", which are no times.
    if (end == s.c_str() || !std::isfinite(value))
        return std::nullopt;
    if (unit == "h")
        return value * 3600000.0;
    if (unit == "m")
        return value * 60000.0;
    if (unit == "s")
        return value * 1000.0;
    if (unit == "ms")
        return value;
    // At 30 frames per second "15f" gives 500 ms. A rate of zero or less is refused rather than
    // divided by.
    if (unit == "f" && rates.frameRate > 0)
        return value / rates.frameRate * 1000.0;
    if (unit == "t" && rates.tickRate > 0)
        return value / rates.tickRate * 1000.0;
    return std::nullopt;
}

// Gathers the text below `node` in document order, going into nested elements such as spans. Time
// attributes on those are not looked at. At kMaxDepth the deeper text is left out, which bounds
// the recursion.
void appendText(const xmlNode* node, std::string& out, int depth)
{
    for (const xmlNode* child = node->children; child && depth < kMaxDepth; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            // White space runs (the file's own line ends and indents) read as one blank.
            bool blank = false;
            for (const xmlChar* c = child->content; c && *c; ++c) {
                if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') {
                    blank = true;
                    continue;
                }
                // The blank waits until a visible character follows, and is dropped at the start
                // of the text or of a line: "\n   Hello\n   world" gives "Hello world".
                if (blank && !out.empty() && out.back() != '\n')
                    out += ' ';
                blank = false;
                out += static_cast<char>(*c);
            }
            // Kept because the next node may go on with the line: in "Hello <span>world</span>"
            // the blank belongs to the first text node.
            if (blank && !out.empty() && out.back() != '\n')
                out += ' ';
        } else if (named(child, "br")) {
            // A blank kept from the text before the break would otherwise end the line.
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += '\n';
        } else if (child->type == XML_ELEMENT_NODE) {
            appendText(child, out, depth + 1);
        }
    }
}

// Holds references only, so the rates and the output must outlive the walk.
struct Walker {
    const Rates& rates;
    TtmlCues& out;

    // `offset`: where the element's parent starts, in milliseconds.
    void walk(const xmlNode* node, double offset, int depth)
    {
        if (depth > kMaxDepth)
            return;
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            // Stays empty when the attribute is missing or unreadable. A container then starts
            // with its parent, while a paragraph is skipped below.
            std::optional<double> begin;
            if (auto b = attribute(child, "begin"))
                begin = parseTime(*b, rates);
            const double start = offset + begin.value_or(0);
            if (named(child, "p")) {
                // `end` counts from the parent's start, `dur` from the paragraph's own. In a
                // parent starting at 10 s, begin "2s" with end "5s" gives 12 to 15 s, and so does
                // begin "2s" with dur "3s".
                std::optional<double> end;
                if (auto e = attribute(child, "end"))
                    if (auto t = parseTime(*e, rates))
                        end = offset + *t;
                if (auto d = attribute(child, "dur"))
                    if (auto t = parseTime(*d, rates))
                        end = start + *t;
                std::string text;
                appendText(child, text, depth);
                text = cueLines(text);
                // Checked before the cue is added, so an untimed or empty paragraph leaves no
                // half-filled entry.
                if (!begin || !end || text.empty())
                    continue;
                SubtitleEntry& e = out.cues.emplace_back();
                e.index = static_cast<int32_t>(out.cues.size());
                // Rounded only here, after the offsets are summed: at 30 frames per second, frame
                // 2 is 66.67 ms and becomes 67.
                e.start = fromMilliseconds(std::llround(start));
                // An end before the start is raised to it, giving a cue of zero length instead of
                // a negative one.
                e.end = fromMilliseconds(std::llround(std::max(start, *end)));
                e.text = std::move(text);
            } else if (named(child, "body") || named(child, "div")) {
                // Passing `start` on makes nested times add up. Other elements, such as the head
                // with its styles, are not entered.
                walk(child, start, depth + 1);
            }
        }
    }
};

} // namespace

bool looksLikeTtml(std::string_view text)
{
    // "<tt" also matches a prefixed root such as "<tt:tt". It must begin within the first 4096
    // bytes, while the namespace may stand anywhere.
    auto tt = text.find("<tt");
    return tt != std::string_view::npos && tt < 4096 && text.find(kTtmlNamespace) != std::string_view::npos;
}

// The text must already be UTF-8: the encoding given to the parser overrides the one in the XML
// declaration, which may still name what the file was before conversion.
TtmlCues readTtml(std::string_view utf8Text)
{
    TtmlCues out;
    // No network, no external entities, no DTD loading: the document is read as it is.
    std::unique_ptr<xmlDoc, DocumentCloser> document(
        xmlReadMemory(utf8Text.data(), static_cast<int>(std::min<size_t>(utf8Text.size(), INT32_MAX)), "subtitle.ttml",
                      "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document) {
        const xmlError* error = xmlGetLastError();
        // libxml2 may have no message to give, hence the fixed text.
        out.error = error && error->message ? cueLines(error->message) : "not well-formed XML";
        return out;
    }
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || !named(root, "tt")) {
        out.error = "no <tt> root element";
        return out;
    }
    Rates rates;
    // A value that is no number makes atof give 0, and parseTime then refuses times in frames. The
    // tick rate below behaves the same way.
    if (auto rate = attribute(root, "frameRate", kParameterNamespace))
        rates.frameRate = std::atof(rate->c_str());
    if (auto multiplier = attribute(root, "frameRateMultiplier", kParameterNamespace)) {
        int num = 1, den = 1;
        // Scales the rate read just above, so it must come after it: 30 with "1000 1001" gives
        // about 29.97. A malformed or non-positive pair leaves the rate alone.
        if (std::sscanf(multiplier->c_str(), "%d %d", &num, &den) == 2 && num > 0 && den > 0)
            rates.frameRate = rates.frameRate * num / den;
    }
    if (auto rate = attribute(root, "tickRate", kParameterNamespace))
        rates.tickRate = std::atof(rate->c_str());
    Walker {rates, out}.walk(root, 0, 0);
    // Paragraphs need not stand in time order. The stable sort keeps document order among cues
    // that start together.
    std::stable_sort(out.cues.begin(), out.cues.end(), [](const SubtitleEntry& a, const SubtitleEntry& b) {
        return toMilliseconds(a.start) < toMilliseconds(b.start);
    });
    // The numbers given during the walk followed document order and may no longer fit after the
    // sort.
    for (size_t i = 0; i < out.cues.size(); ++i)
        out.cues[i].index = static_cast<int32_t>(i + 1);
    // Set only at the end; a well-formed document without usable paragraphs still counts as read,
    // with no cues.
    out.ok = true;
    return out;
}

} // namespace quillon::subtitle
