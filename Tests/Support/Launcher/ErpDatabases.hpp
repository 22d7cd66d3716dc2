#pragma once
// Branch databases shaped as the ERP client keeps them, made on a real
// managed server, with their plain pg_dump and the .tar.gz archives an ERP
// server publishes:
//
//   ov_transaction (id, branch, tserverid, deleted, tsent, payload): `sent`
//     rows of the branch with tserverid 1..sent (tsent true), `pending`
//     unsent rows of the branch (tserverid 0, tsent false, not deleted),
//     `otherBranchSent` sent rows of the next branch, `otherBranchPending`
//     (1 unless set) unsent rows of the next branch, which never count as
//     the branch's pending, and one deleted unsent row, which never counts;
//   ov_branch (id, name, deleted): one row, the branch and its `marker`
//     (deleted when `branchDeleted`);
//   a "mobile" schema with one table;
//   owner "user<implementation>" of the tables and the schema, a grant to
//     it and one to PUBLIC.
//
//     test::ErpDatabases erp(server());
//     erp.create("acme_1", {.implementation = "acme", .sent = 100, .marker = "old"});
//     erp.snapshot({.implementation = "acme", .sent = 20000, .marker = "new"}, archive);
//     EXPECT_EQ(erp.marker("acme_1"), "new");
//
// Every operation blocks on psql, pg_dump or tar and throws their errors.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Services/Runtimes/ManagedPostgres.hpp"
#include "Services/Runtimes/PostgresClient.hpp"
#include "Support/InstalledPostgres.hpp"

namespace orvenkast::test {

struct ErpData {
    std::string implementation = "acme";
    std::int64_t branch = 1;
    std::int64_t sent = 3;
    std::int64_t pending = 0;
    std::int64_t otherBranchSent = 0;
    std::int64_t otherBranchPending = 1;
    bool branchDeleted = false;
    std::string marker = "data";
    bool transactionTable = true;
    bool mobileSchema = true;
    bool ownerAndGrants = true;
    /// Rows of bulk data in ov_payload (about 100 bytes each), for dumps of
    /// a size.
    std::int64_t fillerRows = 0;
};

class ErpDatabases {
public:
    explicit ErpDatabases(const ManagedPostgres& server);
    /// The same on an installed server (Debian's psql and pg_dump, its
    /// superuser over TCP with its password).
    explicit ErpDatabases(const InstalledPostgres& server);

    PostgresClient client() const { return client_; }

    /// Creates `database` afresh (a database of that name is dropped first)
    /// filled with `data`; creates the role "user<implementation>" when the
    /// cluster has none.
    void create(const std::string& database, const ErpData& data) const;
    /// `pg_dump --format=plain --file` of `database` with the package's
    /// pg_dump (it writes \restrict, \unrestrict and the table access method).
    void dump(const std::string& database, const std::filesystem::path& file) const;
    /// A published snapshot: `data` in a source database of its own, dumped
    /// as "<implementation>.sql" and packed alone into `archive`; the source
    /// database is dropped again.
    void snapshot(const ErpData& data, const std::filesystem::path& archive) const;
    /// `tar -czf archive -C folder members…`.
    static void pack(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     const std::vector<std::string>& members);

    /// The marker of a database made here ("" when it has none).
    std::string marker(const std::string& database) const;
    /// The trimmed answer of `sql` on `database`.
    std::string query(const std::string& database, const std::string& sql) const;
    /// Every database of the cluster but the templates and "postgres", sorted.
    std::vector<std::string> databases() const;
    bool exists(const std::string& database) const;
    /// Drops a database when it exists.
    void drop(const std::string& database) const;

private:
    PostgresClient client_;
    std::filesystem::path pgDump_;
    PostgresConnection connection_;
};

}  // namespace orvenkast::test
