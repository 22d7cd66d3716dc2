#pragma once
// Branch databases shaped as the ERP client keeps them, made on a real
// managed server, with their plain pg_dump and the .tar.gz archives an ERP
// server publishes:
//
//   ov_transaction (id, branch, tserverid, deleted, tsent, payload): `sent`
//     rows of the branch with tserverid 1..sent, `pending` unsent rows of
//     the branch (tserverid 0, not deleted), and one unsent row of another
//     branch and one deleted unsent row, which never count as pending;
//   ov_branch (id, name): one row, the branch and its `marker`;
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

namespace orvenkast::test {

struct ErpData {
    std::string implementation = "acme";
    std::int64_t branch = 1;
    std::int64_t sent = 3;
    std::int64_t pending = 0;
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
    const ManagedPostgres& server_;
    PostgresClient client_;
};

}  // namespace orvenkast::test
