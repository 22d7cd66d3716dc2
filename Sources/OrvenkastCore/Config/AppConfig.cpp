/*
 * Combines the deployment constants with an environment into the addresses the launcher uses.
 * urlSettings computes them from its argument alone; current() runs it once on the process
 * environment, and the URL accessors return references into that one result. The digests, secrets
 * and domain bypass this path and come straight from the deployment constants.
 */
#include "Config/AppConfig.hpp"

#include "Foundation/Bundle.hpp"
#include "orvenkast/DeploymentSettings.hpp"

namespace orvenkast::AppConfig {
namespace {

// Shared by urlSettings and developmentEnvironment, so the variable that is read and the one that
// is copied stay the same.
constexpr const char* kDownloadOverride = "ORVENKAST_DOWNLOAD_BASE_URL";
constexpr const char* kHomeVariable = "ORVENKAST_HOME";

}  // namespace

URLSettings urlSettings(const Environment& environment) {
    const URL downloadServer = URL::fromTrusted(deployment::downloadServer);
    const URL portal = URL::fromTrusted(deployment::portalServer);
    const URL install = downloadServer.appendingPathComponent("install");

    URL download = downloadServer.appendingPathComponent("orvenkast");
    bool overridden = false;
    if (const auto found = environment.find(kDownloadOverride); found != environment.end()) {
        // The launcher downloads its own code from here: plain http is taken
        // only for a loopback host (development and tests).
        if (auto url = URL::parse(found->second); url && url->isSecureOrLoopback()) {
            // Replaces only the download base. The install address was derived from the built-in
            // server above, so the Java, PostgreSQL and RustDesk packages stay there whatever the
            // variable says.
            download = *url;
            overridden = true;
        }
    }
    // Designated initializers must follow the order of the members in URLSettings. The API base
    // gets a closing slash because a relative reference resolved against "…/api/" stays below it,
    // while against "…/api" it would replace "api".
    return URLSettings{
        .downloadBaseURL = download,
        .installBaseURL = install,
        .keswaAPIBaseURL = URL::fromTrusted(portal.appendingPathComponent("api").absoluteString() + "/"),
        .javaPackageURL = install.appendingPathComponent("java-8_macos-x64.tar.gz"),
        .postgresPackageURL = install.appendingPathComponent("postgresql-macos-universal.tar.gz"),
        .rustDeskArm64URL = install.appendingPathComponent("rustdesk-macos-arm64.dmg"),
        .rustDeskX64URL = install.appendingPathComponent("rustdesk-macos-x64.dmg"),
        .downloadBaseOverridden = overridden,
    };
}

const URLSettings& current() {
    // A later change of the environment has no effect on these values.
    static const URLSettings settings = urlSettings(processEnvironment());
    return settings;
}

const URL& downloadBaseURL() { return current().downloadBaseURL; }
const URL& installBaseURL() { return current().installBaseURL; }
const URL& keswaAPIBaseURL() { return current().keswaAPIBaseURL; }
const URL& javaPackageURL() { return current().javaPackageURL; }
const URL& postgresPackageURL() { return current().postgresPackageURL; }
const URL& rustDeskArm64URL() { return current().rustDeskArm64URL; }
const URL& rustDeskX64URL() { return current().rustDeskX64URL; }

// A string_view promises no closing NUL, so a caller that needs a C string has to build a
// std::string first.
std::string_view rustDeskArm64SHA256() { return deployment::rustDeskArm64SHA256; }
std::string_view rustDeskX64SHA256() { return deployment::rustDeskX64SHA256; }
std::string_view rustDeskTeamID() { return deployment::rustDeskTeamID; }
std::string_view postgresPassword() { return deployment::postgresPassword; }
std::string_view legacyJWTSecret() { return deployment::legacyJWTSecret; }
std::string_view postgresPackageSHA256() { return deployment::postgresPackageSHA256; }
std::string_view javaPackageSHA256() { return deployment::javaPackageSHA256; }
std::string_view erpDomain() { return deployment::erpDomain; }

std::string appVersion() { return bundle::mainInfoString("CFBundleShortVersionString").value_or("0.0.0"); }

Environment developmentEnvironment(const Environment& environment) {
    Environment result;
    for (const char* name : {kHomeVariable, kDownloadOverride}) {
        // Tests presence, not content: an empty value is copied as well, and so is a download
        // address that urlSettings would turn down. Names that are absent stay absent.
        if (const auto found = environment.find(name); found != environment.end()) result.insert(*found);
    }
    return result;
}

// Reads the environment anew at each call, unlike current(), so the two can differ after a change.
Environment developmentEnvironment() { return developmentEnvironment(processEnvironment()); }

}  // namespace orvenkast::AppConfig
