#include "Services/Databases/SnapshotService.hpp"

#include "Config/AppConfig.hpp"
#include "Services/Credentials/LegacyToken.hpp"

namespace orvenkast {

std::string SnapshotService::legacyToken() { return orvenkast::legacyToken(AppConfig::legacyJWTSecret()); }

}  // namespace orvenkast
