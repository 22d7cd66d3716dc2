#include "Net/URLError.hpp"

namespace orvenkast {

std::string urlErrorCodeName(URLErrorCode code) {
    switch (code) {
        case URLErrorCode::cancelled: return "cancelled";
        case URLErrorCode::badURL: return "badURL";
        case URLErrorCode::unsupportedURL: return "unsupportedURL";
        case URLErrorCode::timedOut: return "timedOut";
        case URLErrorCode::cannotFindHost: return "cannotFindHost";
        case URLErrorCode::cannotConnectToHost: return "cannotConnectToHost";
        case URLErrorCode::networkConnectionLost: return "networkConnectionLost";
        case URLErrorCode::dnsLookupFailed: return "dnsLookupFailed";
        case URLErrorCode::notConnectedToInternet: return "notConnectedToInternet";
        case URLErrorCode::internationalRoamingOff: return "internationalRoamingOff";
        case URLErrorCode::dataNotAllowed: return "dataNotAllowed";
        case URLErrorCode::secureConnectionFailed: return "secureConnectionFailed";
        case URLErrorCode::cannotLoadFromNetwork: return "cannotLoadFromNetwork";
        case URLErrorCode::serverCertificateUntrusted: return "serverCertificateUntrusted";
        case URLErrorCode::badServerResponse: return "badServerResponse";
        case URLErrorCode::httpTooManyRedirects: return "httpTooManyRedirects";
        case URLErrorCode::unknown: break;
    }
    return "unknown";
}

std::string describeURLErrorCode(URLErrorCode code) {
    switch (code) {
        case URLErrorCode::cancelled: return "La solicitud fue cancelada.";
        case URLErrorCode::badURL: return "La dirección del servidor no es válida.";
        case URLErrorCode::unsupportedURL: return "La dirección usa un protocolo no admitido.";
        case URLErrorCode::timedOut: return "Se agotó el tiempo de espera del servidor.";
        case URLErrorCode::cannotFindHost: return "No se encontró el servidor.";
        case URLErrorCode::cannotConnectToHost: return "No se pudo conectar con el servidor.";
        case URLErrorCode::networkConnectionLost: return "Se perdió la conexión con el servidor.";
        case URLErrorCode::dnsLookupFailed: return "Falló la resolución del nombre del servidor.";
        case URLErrorCode::notConnectedToInternet: return "El equipo no tiene conexión a la red.";
        case URLErrorCode::internationalRoamingOff: return "La itinerancia de datos está desactivada.";
        case URLErrorCode::dataNotAllowed: return "La red no permite el uso de datos.";
        case URLErrorCode::secureConnectionFailed: return "No se pudo establecer una conexión segura con el servidor.";
        case URLErrorCode::cannotLoadFromNetwork: return "No se pudo cargar la respuesta desde la red.";
        case URLErrorCode::serverCertificateUntrusted: return "El certificado del servidor no es de confianza.";
        case URLErrorCode::badServerResponse: return "El servidor envió una respuesta no válida.";
        case URLErrorCode::httpTooManyRedirects: return "El servidor redirigió la solicitud demasiadas veces.";
        case URLErrorCode::unknown: break;
    }
    return "Error de red desconocido.";
}

URLError::URLError(URLErrorCode code, std::string url, int transportCode, std::string detail)
    : code_(code), url_(std::move(url)), transportCode_(transportCode), detail_(std::move(detail)) {}

std::string URLError::userDescription() const {
    if (url_.empty()) return describeURLErrorCode(code_);
    return describeURLErrorCode(code_) + " (" + url_ + ")";
}

}  // namespace orvenkast
