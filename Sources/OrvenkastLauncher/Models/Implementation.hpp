#pragma once
// One implementation installed on this computer (one company's installation
// of the ERP, served by its own ERP server), as the main window lists it.

#include <QObject>

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Models/DatabaseMode.hpp"
#include "Models/ImplementationKey.hpp"

namespace orvenkast {

/// One listed implementation. One instance exists per entry; the view
/// model's list and the dialogs share it through std::shared_ptr. Created
/// and changed on the main thread only (its change signals reach the views
/// there); services never hold one and take an `ImplementationKey` instead.
///
/// The four texts are fixed at construction. `databaseMode`, `isReady` and
/// `isStartBlocked` change while the program runs and each change emits its
/// signal (setting the value it already has emits nothing). The run-time
/// flags `isReady`, `isStartBlocked` and `isInstalled` start false and are
/// never stored.
class Implementation : public QObject {
    Q_OBJECT

public:
    /// Takes the values unchanged: no trimming, no defaults.
    Implementation(std::string iname, std::string ienterprisename, std::string icity, std::string environment,
                   DatabaseMode databaseMode);

    /// Reads the JSON object of one implementation (an entry of the stored
    /// list or the ERP server's answer to "check-implementation"). Keys are
    /// matched in any letter case (when two keys differ only in case, one of
    /// them is used); other keys are ignored.
    /// - "iname": a string, blanks and tabs trimmed from both ends (line
    ///   breaks are not), which must then be a safe path component
    ///   (`Paths::isSafeNameComponent`: not empty, ".", "..", no "/", NUL,
    ///   control character or invalid UTF-8); otherwise no implementation;
    /// - "ienterprisename": the string as it stands, else the trimmed name;
    /// - "icity": the string as it stands, else "";
    /// - "environment": a non-empty string as it stands, else `defaultEnvironment`;
    /// - "databasemode": by `databaseModeFromJSON`.
    /// No value for a `json` that is not an object.
    static std::shared_ptr<Implementation> fromJSON(const nlohmann::json& json, std::string_view defaultEnvironment);

    /// The name in a server answer: at the first key whose lower-case form
    /// is "iname", its value when it is a string, else none (no further key
    /// is looked at); none when no key matches or `json` is no object.
    static std::optional<std::string> nameField(const nlohmann::json& json);

    /// The object with exactly "Iname", "Ienterprisename", "Icity",
    /// "DatabaseMode" (the raw value) and "Environment".
    nlohmann::json json() const;

    /// environment + "/" + the Unicode lower case of iname: names that differ
    /// only in case are one entry, one name in two environments two.
    std::string id() const;

    /// The key the services take: name, enterprise name and environment unchanged.
    ImplementationKey key() const;

    const std::string& iname() const { return iname_; }
    const std::string& ienterprisename() const { return ienterprisename_; }
    const std::string& icity() const { return icity_; }
    const std::string& environment() const { return environment_; }

    DatabaseMode databaseMode() const { return databaseMode_; }
    void setDatabaseMode(DatabaseMode mode);

    /// The ERP client's files for this environment are present.
    bool isReady() const { return isReady_; }
    void setReady(bool ready);

    /// A copy of the view model's busy flag: while true it cannot be started.
    bool isStartBlocked() const { return isStartBlocked_; }
    void setStartBlocked(bool blocked);

    /// Marks a search result that is already listed; not observed.
    bool isInstalled() const { return isInstalled_; }
    void setInstalled(bool installed) { isInstalled_ = installed; }

Q_SIGNALS:
    void databaseModeChanged(orvenkast::DatabaseMode mode);
    void isReadyChanged(bool ready);
    void isStartBlockedChanged(bool blocked);

private:
    std::string iname_;
    std::string ienterprisename_;
    std::string icity_;
    std::string environment_;
    DatabaseMode databaseMode_;
    bool isReady_ = false;
    bool isStartBlocked_ = false;
    bool isInstalled_ = false;
};

}  // namespace orvenkast
