// The list's file work off the main thread: while another process holds the
// list's lock the view model goes on answering, its saves land in their
// order once the lock is free, a save that gives up still says so, and a
// save asked for just before the quit lands after it.

#include <QTimer>

#include "Config/Paths.hpp"
#include "Support/FileLockHolder.hpp"
#include "Support/ManualClock.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class ListFile : public test::ViewModelTest {
protected:
    // A model over the store's own wait for the lock: 100 tries 100 ms apart.
    LauncherViewModel& makeWaitingModel() {
        auto settings = this->settings();
        settings.store = std::make_shared<const ImplementationStore>(ImplementationStore::Settings::builtIn());
        return makeModel(settings);
    }

    // The ids in a list file as the store reads it, from a copy, so that
    // the reading writes nothing here.
    static Strings idsIn(const std::filesystem::path& file) {
        test::TemporaryDirectory copy;
        test::writeFile(copy / "implementations.json", test::readFile(file));
        auto settings = ImplementationStore::Settings::builtIn();
        settings.root = copy.path();
        Strings ids;
        for (const auto& item : ImplementationStore(settings).load().implementations) ids.push_back(item->id());
        return ids;
    }
    static std::filesystem::path listFile() { return Paths::root() / "implementations.json"; }
    static std::filesystem::path lockFile() { return Paths::root() / "implementations.lock"; }

    // Runs the event loop until a zero-length timer posted now has fired:
    // the main thread is taking events.
    static bool answersEvents() {
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        return test::runUntil([&fired] { return fired; }, 5s);
    }
};

TEST_F(ListFile, WhileAnotherProcessHoldsTheLockTheModelAnswersAndTheSaveLandsOnceItIsFree) {
    auto& model = makeWaitingModel();
    const auto acme = implementation("ACME");
    const auto beta = implementation("BETA");
    storeList({acme, beta});
    model.setImplementations({acme, beta});
    const std::string before = test::readFile(listFile());

    test::FileLockHolder other(lockFile());
    model.remove(*beta);

    // The save waits for the lock on a worker; the main thread goes on.
    ASSERT_TRUE(answersEvents());
    model.setSelection(acme->id());
    model.setStatusText("Sigue respondiendo");
    ASSERT_TRUE(answersEvents());
    EXPECT_EQ(model.selection(), acme->id());
    EXPECT_EQ(test::readFile(listFile()), before) << "the save waits for the lock";
    EXPECT_TRUE(other.isHeldElsewhere());

    ASSERT_TRUE(other.release());
    EXPECT_TRUE(test::runUntil([&] { return idsIn(listFile()) == Strings{"PROD/acme"}; }))
        << "the save landed once the lock was free";
    test::settle();
    EXPECT_EQ(model.statusText(), "Sigue respondiendo") << "no failure";
}

TEST_F(ListFile, SavesLandInTheirOrderAndTheLastListWins) {
    // The first pause after a failed try at the lock holds until the gate
    // opens: so the test knows the first save has begun.
    test::Gate gate;
    std::atomic<bool> firstPause{true};
    auto clock = std::make_shared<test::ManualClock>();
    clock->onSleep([&gate, &firstPause](std::chrono::steady_clock::duration) {
        if (firstPause.exchange(false)) gate.waitFor(20s);
    });
    auto settings = this->settings();
    auto store = ImplementationStore::Settings::builtIn();
    store.clock = clock;
    settings.store = std::make_shared<const ImplementationStore>(store);
    auto& model = makeModel(settings);
    const auto acme = implementation("ACME");
    const auto beta = implementation("BETA");
    const auto gamma = implementation("GAMMA");
    storeList({acme, beta, gamma});
    model.setImplementations({acme, beta, gamma});

    test::FileLockHolder other(lockFile());
    model.remove(*gamma);
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; })) << "the first save waits for the lock";
    // The second queues behind it; the third takes the second's place
    // before it begins.
    model.remove(*beta);
    model.setImplementations({acme, implementation("DELTA")});
    model.save();
    ASSERT_TRUE(answersEvents());
    ASSERT_TRUE(other.release());
    gate.open();
    test::settle();

    EXPECT_EQ(idsIn(listFile()), (Strings{"PROD/acme", "PROD/delta"})) << "the last list";
    // The backup is the list as the save before the last one wrote it: the
    // first, so the replaced one was never written and none overtook another.
    EXPECT_EQ(idsIn(Paths::root() / "implementations.json.backup"), (Strings{"PROD/acme", "PROD/beta"}));
    EXPECT_EQ(model.statusText(), "");
}

TEST_F(ListFile, ASaveThatGivesUpShowsItsTextWhenItEnds) {
    auto settings = this->settings();
    auto store = ImplementationStore::Settings::builtIn();
    store.lockTries = 3;
    store.lockPause = 1ms;
    settings.store = std::make_shared<const ImplementationStore>(store);
    auto& model = makeModel(settings);
    const auto acme = implementation("ACME");
    model.setImplementations({acme});
    test::FileLockHolder other(lockFile());
    model.save();
    test::settle();
    EXPECT_EQ(model.statusText(),
              "No se pudo guardar la configuración: Otra instancia del launcher está guardando la configuración.");
    EXPECT_FALSE(std::filesystem::exists(listFile()));
}

TEST_F(ListFile, ASaveAskedForJustBeforeTheQuitLandsAfterIt) {
    auto& model = makeWaitingModel();
    const auto acme = implementation("ACME");
    const auto beta = implementation("BETA");
    storeList({acme, beta});
    model.setImplementations({acme, beta});

    test::FileLockHolder other(lockFile());
    model.remove(*beta);
    // The quit: the main queue closed, every worker asked to stop.
    mainthread::quitApplication();
    ASSERT_TRUE(other.release());
    // What the program's end waits for, within its grace.
    EXPECT_TRUE(mainthread::Workers::shared().waitUntilIdle(20s));
    EXPECT_EQ(idsIn(listFile()), Strings{"PROD/acme"});
}

TEST_F(ListFile, TheStartUpsLoadWaitsForTheLockOffTheMainThread) {
    storeList({implementation("ACME")});
    // A damaged list beside a good backup: the load writes the backup's
    // list back, under the lock.
    test::writeFile(Paths::root() / "implementations.json.backup", test::readFile(listFile()));
    test::writeFile(listFile(), "{ dañado");
    auto& model = makeWaitingModel();

    test::FileLockHolder other(lockFile());
    bool started = false;
    auto start = test::awaitInto(model.start(), &started);
    ASSERT_TRUE(answersEvents());
    model.setStatusText("Sigue respondiendo");
    ASSERT_TRUE(answersEvents());
    EXPECT_TRUE(model.implementations().empty()) << "the load waits for the lock";

    ASSERT_TRUE(other.release());
    ASSERT_TRUE(test::runUntil([&] { return model.implementations().size() == 1; }));
    EXPECT_EQ(model.implementations().front()->id(), "PROD/acme");
    EXPECT_EQ(idsIn(listFile()), Strings{"PROD/acme"}) << "the backup's list written back";
    ASSERT_TRUE(test::runUntil([&] {
        if (timers.pending() > 0) timers.advanceToNext();
        return started;
    }));
}

}  // namespace
}  // namespace orvenkast
