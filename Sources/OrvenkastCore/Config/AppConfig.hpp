#pragma once
// The system's built-in settings. Host names, digests and secrets come from
// the deployment file chosen at build time; nothing at run time moves them,
// except ORVENKAST_DOWNLOAD_BASE_URL for the launcher's own release manifest.

#include <string>
#include <string_view>

#include "Config/Environment.hpp"
#include "Foundation/URL.hpp"

namespace orvenkast::AppConfig {

/// The URL members, as computed from one environment.
struct URLSettings {
    URL downloadBaseURL;
    URL installBaseURL;
    URL keswaAPIBaseURL;
    URL javaPackageURL;
    URL postgresPackageURL;
    URL rustDeskArm64URL;
    URL rustDeskX64URL;
    /// True when ORVENKAST_DOWNLOAD_BASE_URL replaced the built-in value
    /// (the launcher logs that at start; this reports it and logs nothing).
    bool downloadBaseOverridden = false;
};

/// The URL members for a given environment. ORVENKAST_DOWNLOAD_BASE_URL
/// counts only when it is an absolute https URL with a host, or http to a
/// loopback host; anything else leaves the built-in value.
URLSettings urlSettings(const Environment& environment);

/// The URL members of this process: computed once, at the first read, from
/// the process environment; thread-safe. Logs nothing.
const URLSettings& current();

const URL& downloadBaseURL();
const URL& installBaseURL();
const URL& keswaAPIBaseURL();
const URL& javaPackageURL();
const URL& postgresPackageURL();
const URL& rustDeskArm64URL();
const URL& rustDeskX64URL();

inline constexpr std::string_view releasePlatform = "macos";
inline constexpr std::string_view appBundleName = "Orvenkast ERP.app";
inline constexpr std::string_view appExecutableName = "OrvenkastLauncher";
inline constexpr std::string_view java8FolderName = "jdk1.8.0_202";
inline constexpr std::string_view postgresSuperuser = "orvenkast";
inline constexpr int postgresPort = 25005;

/// Deployment settings. The two secrets must never reach a log, a status
/// line or a command line.
std::string_view rustDeskArm64SHA256();
std::string_view rustDeskX64SHA256();
std::string_view rustDeskTeamID();
std::string_view postgresPassword();
std::string_view legacyJWTSecret();
/// Expected SHA-256 of the runtime packages; empty when the deployment sets
/// none (development only).
std::string_view postgresPackageSHA256();
std::string_view javaPackageSHA256();
/// The maker's domain under which the ERP zones "erp." and "erp-dev." lie.
std::string_view erpDomain();

/// CFBundleShortVersionString of the main bundle (read once), else "0.0.0".
std::string appVersion();

/// The entries ORVENKAST_HOME and ORVENKAST_DOWNLOAD_BASE_URL (exact case)
/// of an environment, and of the process environment at this moment.
Environment developmentEnvironment(const Environment& environment);
Environment developmentEnvironment();

}  // namespace orvenkast::AppConfig
