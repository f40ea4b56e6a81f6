#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct cJSON;

namespace quillon::varnok {

// A request body: a JSON object whose members print in the order added,
// in cJSON's formatted style (one member per line, tab indentation).
class JsonBody {
public:
    JsonBody();
    JsonBody(const JsonBody&) = delete;
    JsonBody& operator=(const JsonBody&) = delete;
    ~JsonBody();

    // String values go out byte for byte, whatever the code page.
    void addString(const char* name, const std::string& value);
    // Written as an integer.
    void addNumber(const char* name, int64_t value);

    // Nothing when memory ran out at any step.
    std::optional<std::string> print() const;

private:
    cJSON* m_object;
    bool m_failed = false;
};

}  // namespace quillon::varnok
