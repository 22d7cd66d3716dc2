/*
 * Drives the address resolver with a scripted name service in place of DNS. A resolution first
 * looks up the host made of name and zone; if that is found, it looks up an invented name in the
 * same zone, and an answer to that one shows that the zone answers anything. The fake records each
 * question, so the tests can tell from the counts what was cached. Lookups may still be running
 * when a resolver gives up or is destroyed, which is why the state they touch is held through
 * shared pointers. The last two tests look at the built-in options and the system's own lookup.
 */
#include "Erp/ErpAddress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Config/AppConfig.hpp"

using namespace std::chrono_literals;
using orvenkast::ErpAddress;
using Lookup = ErpAddress::Lookup;
using Source = ErpAddress::Source;

namespace {

constexpr const char* kDomain = "orvenkast.test";

/// A name service of our own: answers by host, with probes ("ov-nx-…")
/// answered by `probeAnswer`. Shared with the lookup threads, which may
/// outlive a test's resolver.
struct FakeNameService {
    // Guards the fields below once lookups may be running. Tests fill them in without it before
    // the first resolve and take it for later changes.
    std::mutex lock;
    std::map<std::string, Lookup> answers;
    // The answer for a host that has no entry in answers and is not a probe.
    Lookup otherAnswer = Lookup::notFound;
    Lookup probeAnswer = Lookup::notFound;
    // How long a probe's answer is held back; other hosts are answered at once.
    std::chrono::milliseconds probeDelay{0};
    // Hosts in the order they were asked. A host is entered before the delay, so a probe that the
    // resolver has given up on is counted too.
    std::vector<std::string> asked;

    // Picks the answer under the lock but sleeps after releasing it. Sleeping with the lock held
    // would make a slow probe block other lookups, and the test's own questions() as well.
    Lookup answer(const std::string& host) {
        std::chrono::milliseconds delay{0};
        Lookup result;
        {
            std::lock_guard guard(lock);
            asked.push_back(host);
            // rfind with start position 0 can match at the beginning only, so this is a prefix
            // test.
            const bool probe = host.rfind("ov-nx-", 0) == 0;
            if (probe) {
                delay = probeDelay;
                result = probeAnswer;
            } else {
                auto it = answers.find(host);
                result = it == answers.end() ? otherAnswer : it->second;
            }
        }
        std::this_thread::sleep_for(delay);
        return result;
    }
    // Returns a copy, so that the caller can walk through it while lookup threads go on adding
    // hosts.
    std::vector<std::string> questions() {
        std::lock_guard guard(lock);
        return asked;
    }
    // Counts over the copy from questions() and takes no lock itself; locking here as well would
    // deadlock, as std::mutex is not recursive.
    std::size_t probeCount() {
        std::size_t count = 0;
        for (const auto& host : questions()) count += host.rfind("ov-nx-", 0) == 0 ? 1 : 0;
        return count;
    }
};

// The lookup captures the shared pointer by value, which keeps the service alive for as long as a
// copy of the function exists, even after the test has returned.
ErpAddress::Options optionsFor(const std::shared_ptr<FakeNameService>& service,
                               std::chrono::milliseconds limit = 2000ms) {
    return ErpAddress::Options{kDomain, [service](const std::string& host) { return service->answer(host); }, limit};
}

}  // namespace

TEST(ErpAddress, ChoosesZoneAndLabelAndLooksUpOnlyValidLabels) {
    struct Case {
        const char* what;
        std::string environment;
        std::string name;
        std::string url;
        Source source;
        // Questions expected from one resolve: 0 if the name is refused as a host label, 1 if the
        // host is not found or gets no answer, 2 if it is found and the zone is then probed.
        std::size_t lookups;
    };
    // 63 bytes is the longest label DNS allows, so this one is looked up and the one with 64 is
    // not.
    const std::string sixtyThree(63, 'a');
    // Refused names give the same source as hosts that do not exist, so the lookup count is what
    // tells them apart. Blanks and tabs are trimmed but line feeds are not. The Kelvin sign
    // becomes k under Unicode lower-casing, so the case holds only if lower-casing keeps to ASCII;
    // its literal is split because the hex escape would otherwise swallow the "ac" of acme.
    const std::vector<Case> cases = {
        {"DEV uses the development zone", "DEV", "acme", "https://acme.erp-dev.orvenkast.test", Source::implementationName, 2},
        {"lower-case dev is production", "dev", "acme", "https://acme.erp.orvenkast.test", Source::implementationName, 2},
        {"PROD", "PROD", "acme", "https://acme.erp.orvenkast.test", Source::implementationName, 2},
        {"empty environment", "", "acme", "https://acme.erp.orvenkast.test", Source::implementationName, 2},
        {"blanks, tabs and upper case", "PROD", " \tACME \t", "https://acme.erp.orvenkast.test", Source::implementationName, 2},
        {"host that does not exist", "PROD", "ghost", "https://erp.orvenkast.test", Source::nameDoesNotExist, 1},
        {"name service without answer", "DEV", "mute", "https://erp-dev.orvenkast.test", Source::lookupFailed, 1},
        {"63 characters are looked up", "PROD", sixtyThree, "https://erp.orvenkast.test", Source::nameDoesNotExist, 1},
        {"64 characters", "PROD", std::string(64, 'a'), "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"leading hyphen", "PROD", "-acme", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"trailing hyphen", "PROD", "acme-", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"inner hyphen and digits", "PROD", "a-1", "https://erp.orvenkast.test", Source::nameDoesNotExist, 1},
        {"underscore", "PROD", "ac_me", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"accented letter", "PROD", "acmé", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"Kelvin sign is not k", "PROD", "\xE2\x84\xAA" "acme", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"empty name", "PROD", "", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"only blanks", "PROD", "  ", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"final line feed is not trimmed", "PROD", "acme\n", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"leading line feed", "PROD", "\nacme", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
        {"dot inside", "PROD", "acme.evil", "https://erp.orvenkast.test", Source::nameDoesNotExist, 0},
    };
    for (const auto& c : cases) {
        // A new service and resolver for each case, so that neither cached hosts nor earlier
        // questions enter the count.
        auto service = std::make_shared<FakeNameService>();
        service->answers["acme.erp.orvenkast.test"] = Lookup::found;
        service->answers["acme.erp-dev.orvenkast.test"] = Lookup::found;
        service->answers["mute.erp-dev.orvenkast.test"] = Lookup::unknown;
        ErpAddress resolver(optionsFor(service));
        const auto resolution = resolver.resolve(c.environment, c.name);
        EXPECT_EQ(resolution.url.absoluteString(), c.url) << c.what;
        EXPECT_EQ(resolution.source, c.source) << c.what;
        // Has to come before the baseURL call below, which may ask the service again.
        EXPECT_EQ(service->questions().size(), c.lookups) << c.what;
        EXPECT_EQ(resolver.baseURL(c.environment, c.name).absoluteString(), c.url) << c.what;
    }
}

TEST(ErpAddress, LooksUpTheTrimmedLowerCaseHostAndProbesWithAMadeUpName) {
    auto service = std::make_shared<FakeNameService>();
    service->answers["acme.erp.orvenkast.test"] = Lookup::found;
    ErpAddress resolver(optionsFor(service));
    resolver.resolve("PROD", " Acme ");
    const auto asked = service->questions();
    // An assertion that ends the test, since both elements are read next. The host comes first and
    // the probe second.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "acme.erp.orvenkast.test");
    // "ov-nx-" + 32 lower-case hex digits + "." + zone.
    const std::string& probe = asked[1];
    ASSERT_EQ(probe.size(), 6 + 32 + 1 + std::string("erp.orvenkast.test").size()) << probe;
    EXPECT_EQ(probe.substr(0, 6), "ov-nx-");
    for (char c : probe.substr(6, 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << probe;
    // Position 38 is the dot after the prefix of 6 and the 32 hex digits.
    EXPECT_EQ(probe.substr(38), ".erp.orvenkast.test");
}

TEST(ErpAddress, TrustedHostIsCachedAndAnsweredWithoutLookups) {
    auto service = std::make_shared<FakeNameService>();
    service->answers["acme.erp.orvenkast.test"] = Lookup::found;
    service->answers["beta.erp.orvenkast.test"] = Lookup::found;
    ErpAddress resolver(optionsFor(service));
    EXPECT_EQ(resolver.resolve("PROD", "acme").source, Source::implementationName);
    // One question for the host and one for the probe. The next resolve differs in case alone and
    // must hit the same cache entry.
    EXPECT_EQ(service->questions().size(), 2u);
    EXPECT_EQ(resolver.resolve("PROD", "ACME").source, Source::implementationName);
    EXPECT_EQ(service->questions().size(), 2u) << "a trusted host needs no lookup";
    EXPECT_EQ(resolver.resolve("PROD", "beta").source, Source::implementationName);
    EXPECT_EQ(service->questions().size(), 3u) << "an honest zone is probed once";

    // Even when the host disappears later, the process keeps trusting it.
    {
        // Lookup threads read the map, so a change after the first resolve needs the lock.
        std::lock_guard guard(service->lock);
        service->answers["acme.erp.orvenkast.test"] = Lookup::notFound;
    }
    EXPECT_EQ(resolver.resolve("PROD", "acme").url.absoluteString(), "https://acme.erp.orvenkast.test");

    resolver.resetCaches();
    // With the caches emptied the host is asked again, and now the changed answer counts.
    EXPECT_EQ(resolver.resolve("PROD", "acme").source, Source::nameDoesNotExist);
}

// Here any host is found, the probe included. The first resolve asks twice (host, probe); the
// second asks for its host alone, because the zone's verdict is stored; in both the address falls
// back to the zone and the source is lookupFailed.
TEST(ErpAddress, NameServiceThatAnswersEverythingIsNotTrusted) {
    auto service = std::make_shared<FakeNameService>();
    service->otherAnswer = Lookup::found;
    service->probeAnswer = Lookup::found;
    ErpAddress resolver(optionsFor(service));

    const ErpAddress::Resolution zoneFallback{orvenkast::URL::fromTrusted("https://erp.orvenkast.test"),
                                              Source::lookupFailed};
    EXPECT_EQ(resolver.resolve("PROD", "acme"), zoneFallback);
    EXPECT_EQ(service->questions().size(), 2u);
    EXPECT_EQ(resolver.resolve("PROD", "beta"), zoneFallback);
    EXPECT_EQ(service->questions().size(), 3u) << "the zone's verdict is kept: no second probe";
    EXPECT_EQ(resolver.resolve("PROD", "acme"), zoneFallback) << "nothing is trusted under a lying zone";
    EXPECT_EQ(service->probeCount(), 1u);

    // The other zone has its own verdict.
    EXPECT_EQ(resolver.resolve("DEV", "acme").source, Source::lookupFailed);
    EXPECT_EQ(service->probeCount(), 2u);
}

TEST(ErpAddress, SlowLookupIsAbandonedAtTheTimeLimit) {
    // The lookup blocks until the test lets it go: resolve must return first,
    // and the late answer must land harmlessly after the resolver is gone.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        bool finished = false;
    };
    auto gate = std::make_shared<Gate>();
    {
        // The inner scope destroys the resolver while its lookup is still blocked; the gate is
        // opened after that.
        ErpAddress resolver(ErpAddress::Options{
            kDomain,
            [gate](const std::string&) {
                std::unique_lock guard(gate->lock);
                gate->changed.wait(guard, [&] { return gate->open; });
                gate->finished = true;
                gate->changed.notify_all();
                return Lookup::found;
            },
            50ms});
        const auto resolution = resolver.resolve("PROD", "slow");
        EXPECT_EQ(resolution.url.absoluteString(), "https://erp.orvenkast.test");
        EXPECT_EQ(resolution.source, Source::lookupFailed);
        // The lock can be taken here because the waiting lookup releases it inside wait. That
        // finished is still false proves that resolve returned without the answer.
        std::lock_guard guard(gate->lock);
        EXPECT_FALSE(gate->finished);
    }
    std::unique_lock guard(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
    // wait_for gives up the lock while it waits, which lets the lookup thread go on and set
    // finished. The 10 seconds are an upper bound, not a delay.
    EXPECT_TRUE(gate->changed.wait_for(guard, 10s, [&] { return gate->finished; }));
}

TEST(ErpAddress, UnansweredProbeTrustsTheHostButAsksAgainForTheNextOne) {
    auto service = std::make_shared<FakeNameService>();
    service->answers["acme.erp.orvenkast.test"] = Lookup::found;
    service->answers["beta.erp.orvenkast.test"] = Lookup::found;
    // Forty times the 50 ms limit, so the probe always runs out of time while hosts are answered
    // at once.
    service->probeDelay = 2s;
    ErpAddress resolver(optionsFor(service, 50ms));

    EXPECT_EQ(resolver.resolve("PROD", "acme").source, Source::implementationName);
    EXPECT_EQ(resolver.resolve("PROD", "acme").source, Source::implementationName);
    // Host and probe from the first resolve; the second one added nothing.
    EXPECT_EQ(service->questions().size(), 2u) << "the host is cached even without the zone's verdict";
    EXPECT_EQ(resolver.resolve("PROD", "beta").source, Source::implementationName);
    EXPECT_EQ(service->probeCount(), 2u) << "the zone is probed again";
}

// Both hosts are found through otherAnswer. An unknown probe does not show that the zone answers
// anything, so the hosts are accepted; but it settles nothing either, so the second host causes a
// second probe.
TEST(ErpAddress, ProbeAnsweredUnknownCountsAsHonestAndIsNotStored) {
    auto service = std::make_shared<FakeNameService>();
    service->otherAnswer = Lookup::found;
    service->probeAnswer = Lookup::unknown;
    ErpAddress resolver(optionsFor(service));
    EXPECT_EQ(resolver.resolve("PROD", "acme").source, Source::implementationName);
    EXPECT_EQ(resolver.resolve("PROD", "beta").source, Source::implementationName);
    EXPECT_EQ(service->probeCount(), 2u);
}

// All eight threads must get the same result whether they find the cache empty or filled. The
// number of lookups is left unchecked, because threads that start together may each ask.
TEST(ErpAddress, ConcurrentResolutionsAgree) {
    auto service = std::make_shared<FakeNameService>();
    service->answers["acme.erp.orvenkast.test"] = Lookup::found;
    ErpAddress resolver(optionsFor(service));
    std::vector<std::thread> threads;
    std::atomic<int> trusted{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (resolver.resolve("PROD", "acme").source == Source::implementationName) ++trusted;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(trusted.load(), 8);
}

TEST(ErpAddress, BuiltInOptionsUseTheDeploymentDomainAndThreeSeconds) {
    const auto options = ErpAddress::builtInOptions();
    EXPECT_EQ(options.domain, orvenkast::AppConfig::erpDomain());
    EXPECT_EQ(options.lookupTimeLimit, 3000ms);
    // Checks that a lookup is set, without calling it, so no network is touched here.
    EXPECT_TRUE(static_cast<bool>(options.lookup));
}

// Uses the machine's real name resolution and therefore needs localhost to be resolvable where the
// tests run.
TEST(ErpAddress, SystemLookupFindsLocalhost) {
    EXPECT_EQ(ErpAddress::systemLookup("localhost"), Lookup::found);
}
