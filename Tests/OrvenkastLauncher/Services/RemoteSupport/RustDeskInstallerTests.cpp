// Whether this Mac counts as set up for remote support, over a remote-support
// tree below a temporary folder.

#include <gtest/gtest.h>

#include <optional>

#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

// The rows form a small truth table: both parts present give true, and the others break one
// condition at a time. Each row gets a fresh root, so no executable or status is carried over from
// the row before.
TEST(RustDeskInstaller, IsConfiguredOnlyWithRustDeskAndAnActiveDevice) {
    struct Case {
        const char* name;
        bool rustDeskInstalled;
        // nullopt means that no status file is written, which is a different case from a file
        // whose content cannot be parsed.
        std::optional<std::string> publicStatus;
        bool configured;
    };
    // The store's own encoder writes these texts, so the rows fail on their values and not on
    // their format. Only the last row passes raw text, a JSON object cut off after its first key.
    const auto status = [](std::string deviceId, std::string state) {
        return RemoteSupportStore::encode(RemoteSupportPublicStatus{std::move(deviceId), std::move(state)});
    };
    const std::vector<Case> cases = {
        {"enrolled", true, status("DEV-1", "ACTIVE"), true},
        {"RustDesk missing", false, status("DEV-1", "ACTIVE"), false},
        {"no public status", true, std::nullopt, false},
        {"revoked", true, status("", "REVOKED"), false},
        {"active without a device", true, status("", "ACTIVE"), false},
        {"another status", true, status("DEV-1", "PENDING"), false},
        {"status in another case", true, status("DEV-1", "active"), false},
        {"unreadable public status", true, std::string("{\"deviceId\": "), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory root;
        const auto layout = RemoteSupportPaths::Layout::underRoot(root.path());
        if (row.rustDeskInstalled) {
            test::writeFile(layout.rustDeskExecutable, "#!/bin/sh\nexit 0\n");
            fs::permissions(layout.rustDeskExecutable, fs::perms::owner_all);
        }
        if (row.publicStatus) test::writeFile(layout.publicStatus, *row.publicStatus);

        // Both objects must get the row's layout; they are configured separately and would
        // otherwise not look at the same tree.
        RustDeskCLI::Options rustDesk;
        rustDesk.layout = layout;
        RemoteSupportStore::Options store;
        store.layout = layout;
        EXPECT_EQ(RustDeskInstaller::isConfigured(RustDeskCLI(rustDesk), RemoteSupportStore(store)), row.configured);
    }
}

}  // namespace
}  // namespace orvenkast
