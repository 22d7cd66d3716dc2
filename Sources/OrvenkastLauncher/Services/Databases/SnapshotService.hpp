#pragma once
// The branch snapshots of an implementation's ERP server.

#include <string>

namespace orvenkast {

class SnapshotService {
public:
    /// `legacyToken(AppConfig::legacyJWTSecret())`: the bearer of the PC
    /// credential requests and the fallback bearer of the snapshot requests.
    /// Computed afresh on every call; never logged. Pure, any thread.
    static std::string legacyToken();
};

}  // namespace orvenkast
