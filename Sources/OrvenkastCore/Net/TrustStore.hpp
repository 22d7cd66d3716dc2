#pragma once
// The certificates every TLS connection of the HTTP client trusts, loaded
// once per process and shared. Loading the system's CA bundle into a fresh
// OpenSSL context costs tens of milliseconds, and far more when many
// connections start at once and contend for OpenSSL's locks; so the first
// TLS connection loads it into one store that every later connection
// takes. The trust decision is libcurl's own: the same CA file and CA
// folder libcurl would read (its built-in defaults), the same store flags,
// peer and host verified as before.

#include <curl/curl.h>

namespace orvenkast::HTTP::trust {

/// Makes `easy`'s TLS connections verify against the shared store, loaded
/// at the first of them. With a TLS backend other than OpenSSL, libcurl
/// keeps loading its CA file itself (the certificates named for testing,
/// when set).
void useSharedStore(CURL* easy);

}  // namespace orvenkast::HTTP::trust
