/*
 * Holds what the dialog shows and runs its search as a coroutine. search() checks its
 * preconditions, publishes the busy state, sends the request to a worker and resumes with the
 * answer, which resultFrom() turns into the single result. Where several fields change together
 * they are assigned directly and followed by one changed, so a listener does not see a
 * half-updated state.
 */
#include "Views/Dialogs/AddImplementationModel.hpp"

#include <algorithm>

#include "Foundation/Connectivity.hpp"
#include "Models/Implementation.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {

namespace {
constexpr std::string_view kOfflineSearch = "No se pueden buscar implementaciones mientras no haya conexión a internet.";
constexpr std::string_view kEmptyName = "Ingrese el nombre de la empresa.";
constexpr std::string_view kSearching = "Buscando en Orvenkast ERP...";
constexpr std::string_view kFoundOne = "Se encontró 1 implementación.";
constexpr std::string_view kFoundNone = "No se encontraron implementaciones.";
constexpr std::string_view kProduction = "PROD";
}  // namespace

AddImplementationModel::AddImplementationModel(std::vector<ImplementationPtr> installed,
                                               std::shared_ptr<const ImplementationCheck> check, QObject* parent)
    : QObject(parent), installed_(std::move(installed)), check_(std::move(check)) {}

void AddImplementationModel::setIname(std::string iname) {
    // An equal name emits nothing, which ends the round trip when the view writes the name back
    // into its field.
    if (iname == iname_) return;
    iname_ = std::move(iname);
    Q_EMIT changed();
}

void AddImplementationModel::setEnvironment(std::string environment) {
    if (environment == environment_) return;
    environment_ = std::move(environment);
    results_.clear();
    statusText_.clear();
    Q_EMIT changed();
}

void AddImplementationModel::setStatusText(std::string text) {
    if (text == statusText_) return;
    statusText_ = std::move(text);
    Q_EMIT changed();
}

void AddImplementationModel::setBusy(bool busy) {
    if (busy == isBusy_) return;
    isBusy_ = busy;
    Q_EMIT changed();
}

void AddImplementationModel::toggleEnvironmentSelector() {
    showEnvironmentSelector_ = !showEnvironmentSelector_;
    // isBusy_ is left alone, so a running search still completes, and its answer fills the lists
    // emptied here.
    if (!showEnvironmentSelector_) environment_ = std::string(kProduction);
    results_.clear();
    statusText_.clear();
    Q_EMIT changed();
}

void AddImplementationModel::close() { closed_ = true; }

// Callers test isBusy() first, as the dialog's startSearch() does.
mainthread::Task<> AddImplementationModel::search() {
    if (closed_) co_return;
    if (Connectivity::isOffline()) {
        setStatusText(std::string(kOfflineSearch));
        co_return;
    }
    std::string name = textRules::trimBlanksAndTabs(iname_);
    if (name.empty()) {
        setStatusText(std::string(kEmptyName));
        co_return;
    }

    isBusy_ = true;
    results_.clear();
    statusText_ = std::string(kSearching);
    Q_EMIT changed();

    // The worker gets its own copies of these values, so it reads no member that the main thread
    // may change meanwhile.
    const std::shared_ptr<const ImplementationCheck> check = check_;
    const std::string environment = environment_;
    auto request = mainthread::onWorker(
        this, [check, environment, name](std::stop_token stop) { return check->search(environment, name, stop); });
    const ImplementationCheck::SearchResult answer = co_await request;
    // close() may have been called during the wait, so this is tested before any state is touched.
    if (closed_) co_return;

    if (answer.failed) {
        statusText_ = std::string(Connectivity::offlineMessage);
        isBusy_ = false;
        Q_EMIT changed();
        co_return;
    }
    // The environment held now, not the one searched: the answer is taken
    // for the environment the user sees when it arrives.
    if (answer.found) results_ = {resultFrom(*answer.found, environment_, installed_)};
    statusText_ = std::string(results_.empty() ? kFoundNone : kFoundOne);
    isBusy_ = false;
    Q_EMIT changed();
}

AddImplementationModel::ImplementationPtr AddImplementationModel::resultFrom(
    const ImplementationCheck::Found& found, const std::string& environment,
    const std::vector<ImplementationPtr>& installed) {
    auto result = std::make_shared<Implementation>(found.iname, found.enterpriseName, found.city, environment,
                                                   DatabaseMode::managedPostgres);
    // Null entries are skipped. With "acme" installed in "PROD", a found "ACME" counts as
    // installed when the environment is "PROD", but not when it is "DEV".
    const bool isInstalled = std::any_of(installed.begin(), installed.end(), [&](const ImplementationPtr& entry) {
        return entry && entry->environment() == result->environment() &&
               textRules::equalIgnoringCase(entry->iname(), result->iname());
    });
    result->setInstalled(isInstalled);
    return result;
}

std::string AddImplementationModel::detailLine(const Implementation& implementation) {
    std::string line = implementation.iname();
    if (!implementation.icity().empty()) {
        // The separator needs both parts: an empty iname with the city "Lima" gives just "Lima".
        if (!line.empty()) line += " · ";
        line += implementation.icity();
    }
    return line;
}

}  // namespace orvenkast
