#pragma once
// The state and the search of the add-implementation dialog ("Instalar
// sistema"): the user types a company's name, the model asks that
// implementation's ERP server whether it knows the name
// ("check-implementation"), and offers the one implementation found, marked
// when this computer already has it.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/URL.hpp"
#include "Net/HTTP.hpp"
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

    /// The base URL of an implementation's ERP server (environment, name):
    /// `ErpAddress`'s resolution in the program, a stand-in's in tests. May
    /// block (name lookups); called on the worker only.
    using BaseURLResolver = std::function<URL(std::string_view environment, std::string_view name)>;

    /// The check-implementation request's limits: 12 s without a byte, 60 s
    /// in all.
    static constexpr std::chrono::milliseconds requestTimeout{12000};
    static constexpr std::chrono::milliseconds resourceTimeout{60000};

    AddImplementationModel(std::vector<ImplementationPtr> installed, BaseURLResolver baseURL,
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
    /// Orvenkast ERP...", and on a worker the server's base for (environment,
    /// name) and GET `searchURL`, no bearer, `searchSession()`. Any error of
    /// building or sending marks the process offline, there on the worker
    /// (so a closed dialog cannot skip it), and shows
    /// `Connectivity::offlineMessage`. A 2xx JSON object read by
    /// `Implementation::fromJSON` is the one result (`resultFrom`); anything
    /// else none. Then "Se encontró 1 implementación." or "No se encontraron
    /// implementaciones.". Main thread.
    mainthread::Task<> search();

    /// After this, nothing a running search brings back is applied.
    void close();
    bool isClosed() const { return closed_; }

    // --- The request and the answer (pure) ---

    /// base + "/check-implementation?iname=" + the name percent-encoded
    /// outside the unreserved set (ALPHA DIGIT - . _ ~), so "+", "&" and "="
    /// reach the server as typed. Throws LauncherError when the result does
    /// not parse as a URL.
    static URL searchURL(const URL& base, std::string_view name);
    /// `HTTP::session(requestTimeout, resourceTimeout)`.
    static HTTP::Session searchSession();
    /// The implementation of one answer: a 2xx status whose body is a JSON
    /// object that `Implementation::fromJSON` reads. It keeps the answer's
    /// iname, enterprise name and city; its environment is `environment`
    /// whatever the answer names, its mode `managedPostgres`, not ready, not
    /// blocked; installed when an entry of `installed` has the same iname
    /// ignoring case (`textRules::equalIgnoringCase`) and exactly the same
    /// environment. No value for anything else. Main thread (the result is a
    /// QObject that lives there).
    static ImplementationPtr resultFrom(const HTTP::Response& response, const std::string& environment,
                                        const std::vector<ImplementationPtr>& installed);

    /// The result row's second line: iname and city joined by " · ", empty
    /// ones left out.
    static std::string detailLine(const Implementation& implementation);

Q_SIGNALS:
    void changed();

private:
    /// What the worker hands back: the answer, or no value after an error
    /// (the process is then already offline).
    static std::optional<HTTP::Response> fetch(BaseURLResolver baseURL, std::string environment, std::string name,
                                               std::stop_token stop);
    void setStatusText(std::string text);
    void setBusy(bool busy);

    std::vector<ImplementationPtr> installed_;
    BaseURLResolver baseURL_;
    std::string iname_;
    std::string statusText_;
    bool isBusy_ = false;
    bool showEnvironmentSelector_ = false;
    std::string environment_ = "PROD";
    std::vector<ImplementationPtr> results_;
    bool closed_ = false;
};

}  // namespace orvenkast
