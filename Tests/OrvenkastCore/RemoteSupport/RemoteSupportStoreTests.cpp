#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Foundation/Errors.hpp"
#include "Foundation/Time.hpp"
#include "RemoteSupport/RemoteSupportStore.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

namespace {

const RemoteSupportDate kNow = *iso8601::parse("2026-04-10T12:00:00Z");

RemoteSupportState activeState() {
    return RemoteSupportState{.deviceId = "device-1",
                              .deviceToken = "token-secret",
                              .rustDeskId = "123456789",
                              .status = "ACTIVE",
                              .accessEnabled = true,
                              .lastSuccessfulContact = std::nullopt,
                              .results = {}};
}

RemoteSupportCommandResult succeededAt(RemoteSupportDate when) {
    return {.status = "SUCCEEDED", .completedAt = when, .rustDeskId = "123456789"};
}

std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

class RemoteSupportStoreTest : public ::testing::Test {
protected:
    RemoteSupportStoreTest()
        : layout(RemoteSupportPaths::Layout::underRoot(root.path())),
          store({.layout = layout, .clock = std::make_shared<test::ManualClock>(kNow)}) {
        fs::create_directories(layout.directory);
    }

    test::TemporaryDirectory root;
    RemoteSupportPaths::Layout layout;
    RemoteSupportStore store;
};

}  // namespace

TEST_F(RemoteSupportStoreTest, SaveKeepsResultsOfTheLastThirtyDaysInclusive) {
    RemoteSupportState state = activeState();
    state.results["at-limit"] = succeededAt(kNow - std::chrono::seconds(2592000));
    state.results["one-second-older"] = succeededAt(kNow - std::chrono::seconds(2592001));
    state.results["recent"] = succeededAt(kNow - std::chrono::hours(1));
    store.saveAsRoot(state);

    const auto saved = store.loadSecretState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->results.size(), 2u);
    EXPECT_TRUE(saved->results.contains("at-limit"));
    EXPECT_TRUE(saved->results.contains("recent"));
    EXPECT_EQ(state.results.size(), 3u) << "the caller's value is not changed";

    RemoteSupportState allOld = activeState();
    allOld.results["old"] = succeededAt(kNow - std::chrono::hours(24 * 31));
    store.saveAsRoot(allOld);
    EXPECT_EQ(json::Value::parse(test::readFile(layout.secretState))["results"], json::Value::object());
    EXPECT_EQ(store.loadSecretState(), activeState());
}

TEST_F(RemoteSupportStoreTest, SavedFilesHaveTheirModesWhateverExistedBeforeAndTheUmask) {
    test::writeFile(layout.secretState, "old");
    test::writeFile(layout.publicStatus, "old");
    ::chmod(layout.secretState.c_str(), 0666);
    ::chmod(layout.publicStatus.c_str(), 0600);
    const mode_t previous = ::umask(077);
    store.saveAsRoot(activeState());
    ::umask(previous);

    EXPECT_EQ(test::fileMode(layout.secretState), 0600);
    EXPECT_EQ(test::fileMode(layout.publicStatus), 0644);
    EXPECT_TRUE(temporaryFilesIn(layout.directory).empty());
}

TEST_F(RemoteSupportStoreTest, PublicStatusHoldsOnlyDeviceIdAndStatus) {
    RemoteSupportState state = activeState();
    state.results["c"] = succeededAt(kNow);
    store.saveAsRoot(state);

    const std::string text = test::readFile(layout.publicStatus);
    EXPECT_EQ(json::Value::parse(text), json::Value::parse(R"({"deviceId":"device-1","status":"ACTIVE"})"));
    EXPECT_EQ(text.find("token-secret"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(store.loadPublicStatus(), (RemoteSupportPublicStatus{.deviceId = "device-1", .status = "ACTIVE"}));
}

TEST_F(RemoteSupportStoreTest, DeleteLeavesTheRevokedStatusAlsoWhenRepeatedOrWithoutState) {
    const RemoteSupportPublicStatus revoked{.deviceId = "", .status = "REVOKED"};
    store.deleteAsRoot();  // no state file yet
    EXPECT_EQ(store.loadPublicStatus(), revoked);

    store.saveAsRoot(activeState());
    store.deleteAsRoot();
    store.deleteAsRoot();
    EXPECT_FALSE(fs::exists(layout.secretState));
    EXPECT_FALSE(store.loadSecretState());
    EXPECT_EQ(store.loadPublicStatus(), revoked);
    EXPECT_EQ(json::Value::parse(test::readFile(layout.publicStatus)),
              json::Value::parse(R"({"deviceId":"","status":"REVOKED"})"));
    EXPECT_EQ(test::fileMode(layout.publicStatus), 0644);

    // Without its folder nothing can be written, and nothing is reported.
    const RemoteSupportStore nowhere({.layout = RemoteSupportPaths::Layout::underRoot(root / "missing"), .clock = nullptr});
    nowhere.deleteAsRoot();
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(RemoteSupportStoreTest, LoadingGivesNothingForAnythingButARecord) {
    EXPECT_FALSE(store.loadPublicStatus());
    EXPECT_FALSE(store.loadSecretState());
    for (const char* content : {"", "no es JSON", R"({"deviceId":"d"})", "{\"deviceId\":\"d\",\"status\":\"ACTIVE\""}) {
        test::writeFile(layout.publicStatus, content);
        test::writeFile(layout.secretState, content);
        EXPECT_FALSE(store.loadPublicStatus()) << content;
        EXPECT_FALSE(store.loadSecretState()) << content;
    }
    fs::remove(layout.publicStatus);
    fs::create_directory(layout.publicStatus);  // a folder where the file should be
    EXPECT_FALSE(store.loadPublicStatus());
}

TEST_F(RemoteSupportStoreTest, AMissingFolderFailsWithTheTargetNamedAndLeavesNoTemporaryFile) {
    const auto target = root / "missing" / "device-state.json";
    try {
        RemoteSupportStore::writeAtomically("{}", target, 0600);
        FAIL() << "wrote into a missing folder";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "No se pudo escribir " + target.string() + ".");
    }

    const RemoteSupportStore nowhere({.layout = RemoteSupportPaths::Layout::underRoot(root / "missing"), .clock = nullptr});
    try {
        nowhere.saveAsRoot(activeState());
        FAIL() << "saved into a missing folder";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "No se pudo escribir " +
                                       RemoteSupportPaths::Layout::underRoot(root / "missing").secretState.string() + ".");
    }
}

TEST_F(RemoteSupportStoreTest, AFailedRenameRemovesTheTemporaryFileAndLeavesThePublicStatusAlone) {
    store.saveAsRoot(activeState());
    const std::string publicBefore = test::readFile(layout.publicStatus);

    // A non-empty folder where the state file should be: the rename fails.
    fs::remove(layout.secretState);
    test::writeFile(layout.secretState / "occupied", "x");
    RemoteSupportState changed = activeState();
    changed.status = "REVOKED";
    EXPECT_THROW(store.saveAsRoot(changed), FileError);
    EXPECT_TRUE(temporaryFilesIn(layout.directory).empty());
    EXPECT_EQ(test::readFile(layout.publicStatus), publicBefore);
}

TEST_F(RemoteSupportStoreTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    const auto elsewhere = root / "elsewhere";
    test::writeFile(elsewhere, "keep");
    ::chmod(elsewhere.c_str(), 0600);
    fs::create_symlink(elsewhere, layout.publicStatus);

    store.saveAsRoot(activeState());
    EXPECT_EQ(test::readFile(elsewhere), "keep");
    EXPECT_EQ(test::fileMode(elsewhere), 0600);
    EXPECT_FALSE(fs::is_symlink(layout.publicStatus));
    EXPECT_EQ(test::fileMode(layout.publicStatus), 0644);
}

TEST_F(RemoteSupportStoreTest, AConcurrentReaderNeverSeesAPartialRecord) {
    // Two states of clearly different sizes, so a torn read could not parse.
    RemoteSupportState small = activeState();
    RemoteSupportState large = activeState();
    for (int i = 0; i < 200; ++i) {
        large.results["command-" + std::to_string(i)] = succeededAt(kNow - std::chrono::minutes(i));
    }

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, failures{0};
    store.saveAsRoot(small);
    std::thread reader([&] {
        while (!done.load()) {
            const auto state = store.loadSecretState();
            const auto status = store.loadPublicStatus();
            if (!state || !status) failures.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 1000; ++i) store.saveAsRoot(i % 2 ? small : large);
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 10);
    EXPECT_TRUE(temporaryFilesIn(layout.directory).empty());
}

TEST_F(RemoteSupportStoreTest, ARecordNestedTooDeeplyIsNoRecord) {
    // The root agent reads these files: a member nested 100,000 deep (a
    // 200 KB file) must neither be kept nor exhaust the stack.
    const auto withExtra = [](int depth) {
        return R"({"deviceId":"d","status":"ACTIVE","extra":)" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    test::writeFile(layout.publicStatus, withExtra(63));
    EXPECT_TRUE(store.loadPublicStatus()) << "64 levels in all still read";
    for (int depth : {64, 100'000}) {
        test::writeFile(layout.publicStatus, withExtra(depth));
        EXPECT_FALSE(store.loadPublicStatus()) << depth;
    }
}
