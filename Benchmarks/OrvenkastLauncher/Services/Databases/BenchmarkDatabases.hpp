#pragma once
// What the database benchmarks share: a managed server made from the
// package fixture below the benchmark's scratch folder, the ERP-shaped
// database they measure on, its dump by the package's pg_dump, and the
// medians of timed rounds.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Services/Runtimes/PostgresClient.hpp"

namespace orvenkast::bench {

/// The middle value (the upper one of an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// How long `body` took, in seconds.
template <typename Body>
double timed(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A running managed server of the fixture package below the scratch
/// folder (ORVENKAST_HOME there too), listening on `port`; stopped
/// (immediately: nothing of it is kept) by `stop` or at destruction.
class ScratchServer {
public:
    explicit ScratchServer(int port);
    ~ScratchServer();
    ScratchServer(const ScratchServer&) = delete;
    ScratchServer& operator=(const ScratchServer&) = delete;

    void stop();

    ManagedPostgres& server() const { return *server_; }
    const PostgresClient& client() const { return *client_; }
    /// The server's root (pgsql/, data/).
    std::filesystem::path root() const { return server_->settings().root; }

    /// The database made by `sql`, dumped (plain) to the scratch folder as
    /// <name>.sql and dropped; the dump is read once, so every side of a
    /// comparison finds it in the page cache.
    std::filesystem::path makeDump(const std::string& name, const std::string& sql) const;

private:
    std::unique_ptr<ManagedPostgres> server_;
    std::unique_ptr<PostgresClient> client_;
};

/// The role that owns the benchmarks' ERP-shaped databases, as a user of
/// the installed server owns the ERP's.
inline const std::string kRole = "userbench";

/// SQL for an ERP-shaped database of about `bytes` of dump owned by `role`:
/// ov_transaction rows of about 110 bytes, 300 small tables each with its
/// owner and grant lines, a "mobile" schema.
std::string erpShapedSql(std::int64_t bytes, const std::string& role);

}  // namespace orvenkast::bench
