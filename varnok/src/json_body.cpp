/*
 * Builds a request body on a cJSON object. The first failure sets m_failed, later additions are
 * then skipped, and print returns nothing, so callers check once at the end.
 */
#include "json_body.h"

#include <cjson/cJSON.h>

namespace quillon::varnok {

JsonBody::JsonBody() : m_object(cJSON_CreateObject())
{
    m_failed = m_object == nullptr;
}

JsonBody::~JsonBody()
{
    cJSON_Delete(m_object);
}

void JsonBody::addString(const char* name, const std::string& value)
{
    if (!m_failed && !cJSON_AddStringToObject(m_object, name, value.c_str()))
        m_failed = true;
}

void JsonBody::addNumber(const char* name, int64_t value)
{
    if (!m_failed && !cJSON_AddNumberToObject(m_object, name, static_cast<double>(value)))
        m_failed = true;
}

std::optional<std::string> JsonBody::print() const
{
    if (m_failed)
        return std::nullopt;
    char* text = cJSON_Print(m_object);
    if (!text)
        return std::nullopt;
    std::string body(text);
    // cJSON allocated this text, so its own release function must free it.
    cJSON_free(text);
    return body;
}

}  // namespace quillon::varnok
