/*
 * Keeps the highest serial and the last failed version in an ini store, under an id cut from the
 * publisher key's digest, so values for different keys stay apart.
 */
#include "update/update_state.h"

#include "update/signature.h"

#include <charconv>

namespace quillon::update {

UpdateState::UpdateState(const std::string& stateFolder, const std::string& publicKey)
    : m_store(stateFolder + "/update-state.ini")
    , m_keyId(sha256Hex(publicKey).substr(0, 16))
{
}

uint64_t UpdateState::highestSerial() const
{
    std::string text = m_store.text("serial", m_keyId).value_or("0");
    uint64_t value = 0;
    // Text that does not start with a number leaves value at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool UpdateState::noteSerial(uint64_t serial)
{
    // With 7 kept, 5 or 7 returns true without a write; 8 is stored.
    if (serial <= highestSerial())
        return true;
    return m_store.setText("serial", m_keyId, std::to_string(serial));
}

std::string UpdateState::failedVersion() const
{
    return m_store.text("failed", m_keyId).value_or("");
}

bool UpdateState::noteFailedVersion(const std::string& version)
{
    return m_store.setText("failed", m_keyId, version);
}

} // namespace quillon::update
