#pragma once
#include <string_view>

namespace orvenkast::Connectivity {

/// Shown as the status line while the process works without network.
inline constexpr std::string_view offlineMessage = "Modo sin conexión — se usarán los archivos instalados.";

/// Whether some operation found that there is no network. False at process
/// start; once set it stays set until the process ends. Any thread.
bool isOffline();
/// Sets the offline flag. Any thread; setting it twice changes nothing.
void markOffline();
/// Clears the flag, as at process start. For tests only: the program itself
/// never goes back online.
void resetForTesting();

}  // namespace orvenkast::Connectivity
