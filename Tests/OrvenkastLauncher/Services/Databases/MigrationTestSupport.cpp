#include "MigrationTestSupport.hpp"

#include <sys/stat.h>

#include "Config/Paths.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;

void storeConfig(std::string_view name, const ConfigEntries& entries) {
    ImplementationConfig::update(name, [&](ConfigEntries) { return entries; });
}

ConfigEntries storedConfig(std::string_view name) { return ImplementationConfig::entries(name).value_or(ConfigEntries{}); }

ConfigEntries profileEntries(std::string_view host, int port, std::string_view database, std::string_view user,
                             std::string_view password, std::int64_t branch) {
    return {{"postgres.host", std::string(host)},         {"postgres.port", text::fromInteger(port)},
            {"postgres.database", std::string(database)}, {"postgres.user", std::string(user)},
            {"postgres.password", std::string(password)}, {"branch", text::fromInteger(branch)}};
}

fs::path writeScript(const fs::path& path, std::string_view body) {
    writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(path, fs::perms(0755));
    return path;
}

ScriptTools::ScriptTools() = default;

fs::path ScriptTools::write(std::string_view relativePath, std::string_view body) const {
    const fs::path path = folder() / std::string(relativePath);
    const std::string record = "tool='" + path.string() +
                               "'\n"
                               "printf '%s\\n' '" +
                               std::string(relativePath) + "' >> '" + (folder() / "calls.log").string() +
                               "'\n"
                               ": > \"$tool.args\"\n"
                               "command=''; file=''; previous=''\n"
                               "for argument in \"$@\"; do\n"
                               "  printf '%s\\n' \"$argument\" >> \"$tool.args\"\n"
                               "  [ \"$previous\" = --command ] && command=\"$argument\"\n"
                               "  [ \"$previous\" = --file ] && file=\"$argument\"\n"
                               "  previous=\"$argument\"\n"
                               "done\n"
                               "printf '%s' \"${PGPASSWORD-(none)}\" > \"$tool.password\"\n"
                               "env | grep '^PG' | sort > \"$tool.environment\"\n";
    return writeScript(path, record + std::string(body));
}

fs::path ScriptTools::pgDump(std::string_view relativePath, std::string_view versionLine,
                             std::string_view dumpBody) const {
    return write(relativePath, "if [ \"$1\" = --version ]; then printf '%s\\n' '" + std::string(versionLine) +
                                   "'; exit 0; fi\n" + std::string(dumpBody));
}

std::vector<std::string> ScriptTools::calls() const { return lines(readFile(folder() / "calls.log")); }

std::vector<std::string> ScriptTools::arguments(std::string_view relativePath) const {
    return lines(readFile(folder() / (std::string(relativePath) + ".args")));
}

std::string ScriptTools::password(std::string_view relativePath) const {
    return readFile(folder() / (std::string(relativePath) + ".password"));
}

std::string ScriptTools::environment(std::string_view relativePath) const {
    return readFile(folder() / (std::string(relativePath) + ".environment"));
}

MigrationService::Settings migrationSettings(const fs::path& psql, const fs::path& pgDump,
                                             std::vector<std::string> patterns,
                                             std::shared_ptr<const Clock> clock) {
    MigrationService::Settings settings{Paths::root(),
                                        Paths::snapshots(),
                                        psql,
                                        pgDump,
                                        PostgresClient(psql),
                                        nullptr,
                                        std::move(patterns),
                                        {},
                                        GroupedNumberFormat::plain(),
                                        std::move(clock)};
    return settings;
}

std::string journalText(const MigrationService& service, std::string_view name) {
    return readFile(service.journalFile(name));
}

}  // namespace orvenkast::test
