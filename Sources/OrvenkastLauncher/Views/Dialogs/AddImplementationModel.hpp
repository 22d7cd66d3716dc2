#pragma once
// The state and the search of the add-implementation dialog ("Instalar
// sistema"): the user types a company's name, the model asks that
// implementation's ERP server whether it knows the name
// ("check-implementation"), and offers the one implementation found, marked
// when this computer already has it.

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Registry/ImplementationCheck.hpp"
#include "ViewModel/MainThread.hpp"

namespace orvenkast {

class Implementation;

/// One per opening of the dialog; main thread only (the search's request
/// runs on a worker, `mainthread::onWorker` with the model as context, so
/// an answer that comes back after the model is gone, or after `close()`,
/// is dropped). Every change of the state below emits `changed` once.
class AddImplementationModel : public QObject {
    Q_OBJECT

public:
    using ImplementationPtr = std::shared_ptr<Implementation>;

    /// `check` runs the search's request (on the worker only).
    AddImplementationModel(std::vector<ImplementationPtr> installed, std::shared_ptr<const ImplementationCheck> check,
                           QObject* parent = nullptr);

    // --- State ---

    const std::string& iname() const { return iname_; }
    void setIname(std::string iname);
    const std::string& statusText() const { return statusText_; }
    bool isBusy() const { return isBusy_; }
    bool showEnvironmentSelector() const { return showEnvironmentSelector_; }
    /// "PROD" at first. Setting another value empties `results` and `statusText`.
    const std::string& environment() const { return environment_; }
    void setEnvironment(std::string environment);
    /// At most one.
    const std::vector<ImplementationPtr>& results() const { return results_; }
    const std::vector<ImplementationPtr>& installed() const { return installed_; }

    /// Shows or hides the environment selector; hiding it sets the
    /// environment back to "PROD". Either way empties the results and the
    /// status line. Works while a search runs.
    void toggleEnvironmentSelector();

    /// The search. Offline: "No se pueden buscar implementaciones mientras
    /// no haya conexión a internet." (before anything else, also for an
    /// empty name). A name that is empty after trimming blanks and tabs:
    /// "Ingrese el nombre de la empresa.". Otherwise busy, "Buscando en
    /// Orvenkast ERP...", and on a worker `ImplementationCheck::search` for
    /// (environment, name), which marks the process offline on any failure
    /// there on the worker (so a closed dialog cannot skip it); a failure
    /// shows `Connectivity::offlineMessage`. What it found is the one result
    /// (`resultFrom`). Then "Se encontró 1 implementación." or "No se
    /// encontraron implementaciones.". Main thread.
    mainthread::Task<> search();

    /// After this, nothing a running search brings back is applied.
    void close();
    bool isClosed() const { return closed_; }

    // --- The result (pure) ---

    /// The implementation of what a search found: the found iname,
    /// enterprise name and city; its environment is `environment` whatever
    /// the answer named, its mode `managedPostgres`, not ready, not blocked;
    /// installed when an entry of `installed` has the same iname ignoring
    /// case (`textRules::equalIgnoringCase`) and exactly the same
    /// environment. Main thread (the result is a QObject that lives there).
    static ImplementationPtr resultFrom(const ImplementationCheck::Found& found, const std::string& environment,
                                        const std::vector<ImplementationPtr>& installed);

    /// The result row's second line: iname and city joined by " · ", empty
    /// ones left out.
    static std::string detailLine(const Implementation& implementation);

Q_SIGNALS:
    void changed();

private:
    void setStatusText(std::string text);
    void setBusy(bool busy);

    std::vector<ImplementationPtr> installed_;
    std::shared_ptr<const ImplementationCheck> check_;
    std::string iname_;
    std::string statusText_;
    bool isBusy_ = false;
    bool showEnvironmentSelector_ = false;
    std::string environment_ = "PROD";
    std::vector<ImplementationPtr> results_;
    bool closed_ = false;
};

}  // namespace orvenkast
