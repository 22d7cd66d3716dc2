#include "SnapshotFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Config/Paths.hpp"
#include "Logging/LogFile.hpp"
#include "Services/Registry/ImplementationConfig.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;

// Both callbacks capture this object, which must outlive them. An invalidation is only counted:
// the token changes on a forced refresh alone, and later unforced calls keep getting the refreshed
// one.
SnapshotService::BearerSource ScriptedBearer::source() {
    return SnapshotService::BearerSource{
        [this](const ImplementationKey&, bool forceRefresh) {
            if (forceRefresh) {
                ++forced_;
                refreshedOnce_ = true;
            }
            return refreshedOnce_ ? refreshed : first;
        },
        [this](const ImplementationKey&) { ++invalidations_; },
    };
}

ErpData erpData(std::string marker, std::int64_t sent, std::int64_t pending) {
    ErpData data;
    data.marker = std::move(marker);
    data.sent = sent;
    data.pending = pending;
    return data;
}

void SnapshotFixture::SetUp() {
    ManagedServerTest::SetUp();
    // The base class may have skipped or failed the test, and then there is no server to build on.
    if (IsSkipped() || HasFatalFailure()) return;
    published_ = std::make_unique<TemporaryDirectory>();
    erp_ = std::make_unique<ErpServerStandIn>(published_->path());
    databases_ = std::make_unique<ErpDatabases>(server());
    configureBranch();
}

SnapshotService::Settings SnapshotFixture::settings() {
    SnapshotService::Settings settings = SnapshotService::Settings::builtIn();
    settings.client = server().client();
    settings.baseURL = erp_->baseURLFunction();
    settings.bearerSource = bearer_.source();
    settings.snapshots = Paths::snapshots();
    settings.lockFolder = server().settings().root;
    // Reads the member at each call, so a test can change the free space after building the
    // settings.
    settings.availableSpace = [this](const fs::path&) { return freeSpace_; };
    settings.groupedNumber = GroupedNumberFormat(",", {3});
    return settings;
}

void SnapshotFixture::configureBranch(const std::string& branch) {
    ImplementationConfig::update(key_.name, [&](std::vector<ImplementationConfig::Entry> entries) {
        // Removes earlier "branch" entries before adding the new one, so repeated calls leave
        // exactly one; other entries stay.
        std::erase_if(entries, [](const auto& entry) { return entry.key == "branch"; });
        entries.push_back({"branch", branch});
        return entries;
    });
}

fs::path SnapshotFixture::publish(const ErpData& data, std::int64_t databaseBytes) {
    // The counter is shared with dumpOf, so no two files of a test get the same number.
    const fs::path archive = files_ / ("snapshot-" + std::to_string(archives_++) + ".tar.gz");
    databases().snapshot(data, archive);
    routes().publish(archive, databaseBytes);
    return archive;
}

fs::path SnapshotFixture::dumpOf(const ErpData& data) {
    const fs::path dump = files_ / ("dump-" + std::to_string(archives_++) + ".sql");
    databases().create("erp_dump_source", data);
    databases().dump("erp_dump_source", dump);
    // The fixed name is free again for the next dump, and the cluster keeps no extra database.
    databases().drop("erp_dump_source");
    return dump;
}

std::vector<std::string> SnapshotFixture::restoreLeftovers() {
    std::vector<std::string> found;
    for (const auto& name : databases().databases()) {
        if (name.starts_with("ovsnap_") || name.starts_with("ovprev_")) found.push_back(name);
    }
    return found;
}

std::vector<std::string> SnapshotFixture::snapshotFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception.
    // Subfolders are listed by name but not entered.
    for (fs::directory_iterator it(Paths::snapshots(), error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t SnapshotFixture::diagnosticCount(std::string_view fragment) {
    const auto messages = logMessages(LogFile::launcher());
    // Counts lines, not occurrences: a line that holds the fragment twice counts once.
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    }));
}

}  // namespace orvenkast::test
