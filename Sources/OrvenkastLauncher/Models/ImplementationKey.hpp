#pragma once
#include <string>

namespace orvenkast {

/// What the services take to name an implementation, instead of the
/// observable `Implementation`: `name` is its iname, `enterpriseName` its
/// ienterprisename and `environment` its environment, all taken unchanged
/// (`Implementation::key()`). A plain value; compared field by field.
struct ImplementationKey {
    std::string name;
    std::string enterpriseName;
    std::string environment;

    bool operator==(const ImplementationKey&) const = default;
};

}  // namespace orvenkast
