#pragma once
// What the updater remembers per user and per publisher key, in the user's state folder
// ("update-state.ini"): the highest manifest serial number seen, so that an older signed
// manifest replayed by a server is refused, and the last version that failed to start and
// was rolled back, so that it is not installed again and again.

#include "platform/settings_store.h"

#include <cstdint>
#include <string>

namespace quillon::update {

class UpdateState {
public:
    UpdateState(const std::string& stateFolder, const std::string& publicKey);

    uint64_t highestSerial() const;
    // Records `serial` when it is higher than the one kept. False when it cannot be written.
    bool noteSerial(uint64_t serial);

    std::string failedVersion() const;
    bool noteFailedVersion(const std::string& version);

private:
    platform::SettingsStore m_store;
    std::string m_keyId;
};

} // namespace quillon::update
