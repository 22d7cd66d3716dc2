#include "Views/Dialogs/AddImplementationModel.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Foundation/Connectivity.hpp"
#include "Foundation/JSON.hpp"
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

AddImplementationModel::AddImplementationModel(std::vector<ImplementationPtr> installed, BaseURLResolver baseURL,
                                               QObject* parent)
    : QObject(parent), installed_(std::move(installed)), baseURL_(std::move(baseURL)) {}

void AddImplementationModel::setIname(std::string iname) {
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
    if (!showEnvironmentSelector_) environment_ = std::string(kProduction);
    results_.clear();
    statusText_.clear();
    Q_EMIT changed();
}

void AddImplementationModel::close() { closed_ = true; }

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

    const BaseURLResolver resolver = baseURL_;
    const std::string environment = environment_;
    auto request = mainthread::onWorker(this, [resolver, environment, name](std::stop_token stop) {
        return fetch(resolver, environment, name, stop);
    });
    const std::optional<HTTP::Response> response = co_await request;
    if (closed_) co_return;

    if (!response) {
        statusText_ = std::string(Connectivity::offlineMessage);
        isBusy_ = false;
        Q_EMIT changed();
        co_return;
    }
    // The environment held now, not the one searched: the answer is taken
    // for the environment the user sees when it arrives.
    if (ImplementationPtr result = resultFrom(*response, environment_, installed_)) results_ = {std::move(result)};
    statusText_ = std::string(results_.empty() ? kFoundNone : kFoundOne);
    isBusy_ = false;
    Q_EMIT changed();
}

std::optional<HTTP::Response> AddImplementationModel::fetch(BaseURLResolver baseURL, std::string environment,
                                                            std::string name, std::stop_token stop) {
    try {
        const URL url = searchURL(baseURL(environment, name), name);
        const HTTP::Request request = HTTP::request(url, "GET", std::nullopt);
        return HTTP::send(request, searchSession(), stop);
    } catch (...) {
        // Any failure at all, not only a missing network, makes the process
        // work offline from here on.
        Connectivity::markOffline();
        return std::nullopt;
    }
}

URL AddImplementationModel::searchURL(const URL& base, std::string_view name) {
    const URL endpoint = base.appendingPathComponent("check-implementation");
    return URL::fromTrusted(endpoint.absoluteString() + "?iname=" + percentEncode(name));
}

HTTP::Session AddImplementationModel::searchSession() { return HTTP::session(requestTimeout, resourceTimeout); }

AddImplementationModel::ImplementationPtr AddImplementationModel::resultFrom(
    const HTTP::Response& response, const std::string& environment, const std::vector<ImplementationPtr>& installed) {
    if (response.statusCode < 200 || response.statusCode > 299) return nullptr;
    const std::optional<json::Value> answer = json::parse(response.body);
    if (!answer || !answer->is_object()) return nullptr;
    const std::shared_ptr<Implementation> read = Implementation::fromJSON(*answer, environment);
    if (!read) return nullptr;
    auto result = std::make_shared<Implementation>(read->iname(), read->ienterprisename(), read->icity(), environment,
                                                   DatabaseMode::managedPostgres);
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
        if (!line.empty()) line += " · ";
        line += implementation.icity();
    }
    return line;
}

}  // namespace orvenkast
