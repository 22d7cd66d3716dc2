#pragma once
#include <string>

namespace orvenkast {

/// A random (version 4) UUID from OpenSSL's generator, in the standard
/// upper-case form: 8-4-4-4-12 hexadecimal digits. Throws LauncherError when
/// the generator cannot supply bytes.
std::string makeUUID();

}  // namespace orvenkast
