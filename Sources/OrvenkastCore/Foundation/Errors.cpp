/*
 * Turns errors into a type name for logs and a Spanish text for the user. The std::exception
 * overloads test for our own Error first and then for the standard families; the exception_ptr
 * overloads unwrap the held exception and pass it to them. Codes of the generic and system
 * categories get their wording from describeSystemError.
 */
#include "Foundation/Errors.hpp"

#include "Foundation/Text.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>

namespace orvenkast {

const char* Error::what() const noexcept {
    try {
        // The text is stored in the object because what() hands out a bare pointer. Each call
        // rebuilds it, so the pointer holds until the next call or the end of the object.
        whatCache_ = userDescription();
        return whatCache_.c_str();
    } catch (...) {
        // Building the text can run out of memory, and an exception leaving a noexcept function
        // would end the process.
        return "Error";
    }
}

StageError::StageError(std::string stage, std::exception_ptr underlying)
    : stage_(std::move(stage)), underlying_(std::move(underlying)) {}

std::string StageError::userDescription() const {
    // Stages nest: a StageError "A" around a StageError "B" reads "A: B: text". A null underlying
    // error leaves just "A: ".
    return stage_ + ": " + errorDescription(underlying_);
}

FileError::FileError(std::error_code code, std::filesystem::path path)
    : code_(code), path_(std::move(path)) {}

std::string FileError::userDescription() const {
    // A number means an errno only in these two categories; the same value in another category is
    // a different error, so that category words it.
    std::string description = code_.category() == std::generic_category() ||
                                      code_.category() == std::system_category()
                                  ? describeSystemError(code_.value())
                                  : code_.message();
    if (path_.empty()) return description;
    return description + " (" + path_.string() + ")";
}

std::string errorTypeName(const std::exception& error) {
    if (auto ours = dynamic_cast<const Error*>(&error)) return ours->typeName();
    // filesystem_error derives from system_error, so it must be tested first or it would be named
    // "SystemError".
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "FileError";
    if (dynamic_cast<const std::system_error*>(&error)) return "SystemError";
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "OutOfMemory";
    return "Error";
}

std::string errorDescription(const std::exception& error) {
    if (auto ours = dynamic_cast<const Error*>(&error)) return ours->userDescription();
    if (auto fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // Going through FileError appends the path in parentheses. Only the first path is shown,
        // even when the failed call had two.
        return FileError(fs->code(), fs->path1()).userDescription();
    }
    if (auto sys = dynamic_cast<const std::system_error*>(&error)) {
        // Codes of other categories fall through to what() at the end.
        if (sys->code().category() == std::generic_category() ||
            sys->code().category() == std::system_category()) {
            return describeSystemError(sys->code().value());
        }
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "Memoria insuficiente.";
    return error.what();
}

std::string errorTypeName(const std::exception_ptr& error) {
    // The lambda receives a std::exception, so the call inside it picks the other overload and
    // does not recurse.
    return visitHeldException(error, [](const std::exception& e) { return errorTypeName(e); }, std::string(), std::string("Error"));
}

std::string errorDescription(const std::exception_ptr& error) {
    return visitHeldException(error, [](const std::exception& e) { return errorDescription(e); }, std::string(),
                              std::string("Error desconocido."));
}

std::string describeSystemError(int errorNumber) {
    // Our own wording in place of the platform's localised texts, which
    // would otherwise follow the machine's language.
    switch (errorNumber) {
        case ENOENT: return "No existe el archivo o la carpeta.";
        case EEXIST: return "El archivo ya existe.";
        case EACCES: return "Permiso denegado.";
        case EPERM: return "Operación no permitida.";
        case ENOSPC: return "No queda espacio en el disco.";
        case EFBIG: return "El archivo es demasiado grande.";
        case EDQUOT: return "Se superó la cuota de disco.";
        case EROFS: return "El sistema de archivos es de solo lectura.";
        case ENOTDIR: return "Una parte de la ruta no es una carpeta.";
        case EISDIR: return "La ruta es una carpeta.";
        case ENOTEMPTY: return "La carpeta no está vacía.";
        case EXDEV: return "No se puede mover entre discos distintos.";
        case ENAMETOOLONG: return "El nombre del archivo es demasiado largo.";
        case ELOOP: return "Demasiados enlaces simbólicos en la ruta.";
        case EIO: return "Error de entrada o salida.";
        case EMFILE:
        case ENFILE: return "Demasiados archivos abiertos.";
        case ENOMEM: return "Memoria insuficiente.";
        case EBUSY: return "El recurso está ocupado.";
        case EINVAL: return "Argumento no válido.";
        case ETXTBSY: return "El archivo está en uso.";
        case EPIPE: return "La conexión con el proceso se cerró.";
        case ECONNREFUSED: return "Conexión rechazada.";
        case ETIMEDOUT: return "Se agotó el tiempo de espera.";
        default: break;
    }
    // An unlisted code keeps its number in the text, so it can still be looked up.
    return "Error del sistema (" + text::fromInteger(errorNumber) + ").";
}

}  // namespace orvenkast
