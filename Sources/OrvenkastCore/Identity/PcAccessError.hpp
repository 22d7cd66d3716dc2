#pragma once
// An ERP server's refusal of this PC, and the test that recognises one in
// any answer of an ERP server.

#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Errors.hpp"

namespace orvenkast {

class HTTPStatusError;

class PcAccessError : public Error {
public:
    /// `code` is the server's refusal code ("PC_REVOKED", "PC_PENDING", …).
    explicit PcAccessError(std::string code) : code_(std::move(code)) {}

    const std::string& code() const { return code_; }
    /// True exactly for "PC_REVOKED".
    bool isRevoked() const { return code_ == "PC_REVOKED"; }

    std::string typeName() const override { return "PcAccessError"; }
    /// "El acceso de esta PC fue revocado." when revoked, otherwise
    /// "Esta PC espera la aprobación de Velutra para descargar datos del servidor.".
    std::string userDescription() const override;

    /// The refusal code of an answer: only for status 401 or 403, when the
    /// body is a JSON object whose "code" is a text beginning with "PC_"
    /// (case-sensitive). No value otherwise. Never throws.
    static std::optional<std::string> refusalCode(int status, std::string_view body);
    /// The same for a failed request, read from the raw body that the error
    /// keeps (a refusal longer than the 800-character summary still counts).
    static std::optional<std::string> refusalCode(const HTTPStatusError& error);

private:
    std::string code_;
};

}  // namespace orvenkast
