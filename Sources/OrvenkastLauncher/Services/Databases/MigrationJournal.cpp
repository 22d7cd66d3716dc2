/*
 * Turns a migration's journal into JSON text and back. encode() writes the fields in a fixed order
 * and leaves out the optional ones that are not set; decode() is strict and gives either a
 * complete journal or none. Stages pass through one table in both directions, so what one side
 * writes the other can read.
 */
#include "Services/Databases/MigrationJournal.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "Foundation/JSON.hpp"
#include "Foundation/Time.hpp"

namespace orvenkast {
namespace {

// These words are what a written journal holds: change one and journals that carry the old word no
// longer decode. A new stage needs a row here, or it is written as FAILED.
constexpr std::pair<MigrationStage, std::string_view> kStages[] = {
    {MigrationStage::preflight, "PREFLIGHT"},
    {MigrationStage::sourceReady, "SOURCE_READY"},
    {MigrationStage::sourceDumpCreated, "SOURCE_DUMP_CREATED"},
    {MigrationStage::serverFallback, "SERVER_FALLBACK"},
    {MigrationStage::targetValidated, "TARGET_VALIDATED"},
    {MigrationStage::completed, "COMPLETED"},
    {MigrationStage::failed, "FAILED"},
};

// The pointer leads into `object` and is valid only as long as that document lives unchanged. Null
// means absent or not a string.
const std::string* text(const json::Value& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return nullptr;
    return &member->get_ref<const std::string&>();
}

// An optional text: absent and null are none; another type fails.
bool optionalText(const json::Value& object, const char* name, std::optional<std::string>& out) {
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) return true;
    if (!member->is_string()) return false;
    out = member->get<std::string>();
    return true;
}

}  // namespace

std::string_view rawValue(MigrationStage stage) {
    for (const auto& [value, raw] : kStages) {
        if (value == stage) return raw;
    }
    return "FAILED";
}

// The match is exact, case included; an unknown word gives nullopt, on which decode() rejects the
// whole journal.
std::optional<MigrationStage> migrationStageFromRawValue(std::string_view rawValue) {
    for (const auto& [value, raw] : kStages) {
        if (raw == rawValue) return value;
    }
    return std::nullopt;
}

std::string MigrationJournal::encode() const {
    // The core's json::Value sorts its keys; the journal keeps its own order.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["Implementation"] = implementation;
    object["Branch"] = branch;
    object["SourceDatabase"] = sourceDatabase;
    object["TargetDatabase"] = targetDatabase;
    object["Source"] = std::string(rawValue(source));
    if (sqlFile) object["SqlFile"] = sqlFile->string();
    object["Stage"] = std::string(rawValue(stage));
    object["UpdatedAt"] = iso8601::format(updatedAt);
    if (error) object["Error"] = *error;
    // Indented by two spaces, with non-ASCII text left unescaped. Bytes that are not valid UTF-8,
    // as a path or an error text may hold, become U+FFFD; the default handler would throw and no
    // journal would be produced.
    return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<MigrationJournal> MigrationJournal::decode(std::string_view encoded) {
    const std::optional<json::Value> document = json::parse(encoded);
    if (!document || !document->is_object()) return std::nullopt;
    const json::Value& object = *document;

    MigrationJournal journal;
    const std::string* implementation = text(object, "Implementation");
    const std::string* sourceDatabase = text(object, "SourceDatabase");
    const std::string* targetDatabase = text(object, "TargetDatabase");
    const std::string* source = text(object, "Source");
    const std::string* stage = text(object, "Stage");
    const std::string* updatedAt = text(object, "UpdatedAt");
    if (!implementation || !sourceDatabase || !targetDatabase || !source || !stage || !updatedAt) return std::nullopt;

    const auto branch = object.find("Branch");
    // True for signed and unsigned integers alike, but not for 3.0 or "3".
    if (branch == object.end() || !branch->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, so values above INT64_MAX can arrive
    // here: 9223372036854775808 would turn negative in the cast, and is refused instead.
    if (branch->is_number_unsigned()) {
        const auto value = branch->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        journal.branch = static_cast<std::int64_t>(value);
    } else {
        journal.branch = branch->get<std::int64_t>();
    }

    const auto sourceCase = migrationSourceFromRawValue(*source);
    const auto stageCase = migrationStageFromRawValue(*stage);
    const auto time = iso8601::parse(*updatedAt);
    if (!sourceCase || !stageCase || !time) return std::nullopt;

    std::optional<std::string> sqlFile;
    // The error goes straight into the journal, the file name through a local because the journal
    // holds a path. A wrong type in either discards everything, so no half-filled journal gets
    // out.
    if (!optionalText(object, "SqlFile", sqlFile) || !optionalText(object, "Error", journal.error)) {
        return std::nullopt;
    }

    // Copied, because the pointers lead into `document`, which ends with this call.
    journal.implementation = *implementation;
    journal.sourceDatabase = *sourceDatabase;
    journal.targetDatabase = *targetDatabase;
    journal.source = *sourceCase;
    if (sqlFile) journal.sqlFile = std::filesystem::path(*sqlFile);
    journal.stage = *stageCase;
    journal.updatedAt = *time;
    return journal;
}

}  // namespace orvenkast
