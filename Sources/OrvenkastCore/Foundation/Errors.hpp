#pragma once
// The system's error types. Every error we throw derives from `Error`, which
// names its type for log lines ("[UI] LauncherError: …") and carries the
// Spanish text meant for the user.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace orvenkast {

/// Base of every error the system throws. `what()` returns the same text as
/// `userDescription()`.
class Error : public std::exception {
public:
    /// The bare name of the type, as it appears in log lines ("LauncherError").
    virtual std::string typeName() const = 0;
    /// The user-facing description, in Spanish.
    virtual std::string userDescription() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

/// The general error: one Spanish message written where the failure happens.
/// Both descriptions are exactly `message`.
class LauncherError : public Error {
public:
    explicit LauncherError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    std::string typeName() const override { return "LauncherError"; }
    std::string userDescription() const override { return message_; }

private:
    std::string message_;
};

/// Wraps another error with the name of the stage that failed. Description:
/// "<stage>: <underlying description>".
class StageError : public Error {
public:
    StageError(std::string stage, std::exception_ptr underlying);
    const std::string& stage() const { return stage_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    std::string typeName() const override { return "StageError"; }
    std::string userDescription() const override;

private:
    std::string stage_;
    std::exception_ptr underlying_;
};

/// The operation was cancelled before or while it ran (a stop was requested).
class CancellationError : public Error {
public:
    std::string typeName() const override { return "CancellationError"; }
    std::string userDescription() const override { return "La operación fue cancelada."; }
};

/// A failure of a file-system call: the system error, the path concerned and
/// our own short Spanish description (never the platform's localised text).
class FileError : public Error {
public:
    FileError(std::error_code code, std::filesystem::path path);
    const std::error_code& code() const { return code_; }
    const std::filesystem::path& path() const { return path_; }
    std::string typeName() const override { return "FileError"; }
    std::string userDescription() const override;

private:
    std::error_code code_;
    std::filesystem::path path_;
};

/// Type name of any caught exception: ours report their own, others are
/// named by their family ("Error" for an unknown std::exception).
std::string errorTypeName(const std::exception& error);
/// User description of any caught exception.
std::string errorDescription(const std::exception& error);
/// The same for an exception_ptr ("" for a null pointer).
std::string errorTypeName(const std::exception_ptr& error);
std::string errorDescription(const std::exception_ptr& error);

/// Applies `visit` to the std::exception held by `error`. Answers `none` for
/// a null pointer and `other` for a thrown value that is not a std::exception.
template <typename Result, typename Visit>
Result visitHeldException(const std::exception_ptr& error, Visit visit, Result none, Result other) {
    if (!error) return none;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return visit(e);
    } catch (...) {
        return other;
    }
}

/// Our short Spanish description of a system error code (errno values).
std::string describeSystemError(int errorNumber);

}  // namespace orvenkast
