/*
 * Recognises a refusal by status, then JSON shape, then code prefix, and chooses the user's
 * message from the code.
 */
#include "Identity/PcAccessError.hpp"

#include <nlohmann/json.hpp>

#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Net/HTTPStatusError.hpp"

namespace orvenkast {

std::string PcAccessError::userDescription() const {
    return isRevoked() ? "El acceso de esta PC fue revocado."
                       : "Esta PC espera la aprobación de Velutra para descargar datos del servidor.";
}

std::optional<std::string> PcAccessError::refusalCode(int status, std::string_view body) {
    // Tested first, so the body of an answer with another status is not parsed at all.
    if (status != 401 && status != 403) return std::nullopt;
    const auto value = json::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    const auto code = value->find("code");
    if (code == value->end() || !code->is_string()) return std::nullopt;
    // The reference points into value, so the return below must copy the text before value goes
    // away.
    const auto& text = code->get_ref<const std::string&>();
    if (!text::startsWith(text, "PC_")) return std::nullopt;
    return text;
}

std::optional<std::string> PcAccessError::refusalCode(const HTTPStatusError& error) {
    return refusalCode(error.statusCode(), error.rawBody());
}

}  // namespace orvenkast
