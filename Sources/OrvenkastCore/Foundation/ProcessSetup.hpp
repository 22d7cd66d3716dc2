#pragma once

namespace orvenkast {

/// Process-wide set-up that both programs call first in main, before any
/// thread starts: SIGPIPE is ignored (a child that stops reading, or a closed
/// TLS socket, must not kill us). libcurl is initialised by the first HTTP
/// exchange, not here. Safe to call more than once.
void initializeProcess();

}  // namespace orvenkast
