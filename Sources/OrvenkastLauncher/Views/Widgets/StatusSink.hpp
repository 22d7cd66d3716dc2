#pragma once
// The status line of a dialog, fed by operations that run off the main thread.

#include <QObject>

#include <functional>
#include <string>

#include "Services/StatusCallback.hpp"

namespace orvenkast {

/// A status callback for a view's own status line: callable from any
/// thread; each text becomes one unit of work posted to the main thread
/// (`mainthread::postTask`), so texts are applied in the order they were
/// handed over, and after whatever the same operation posted before them.
/// `apply` runs on the main thread, and only while `context` exists: lines
/// that arrive after the view is gone are dropped.
StatusCallback viewStatusSink(QObject* context, std::function<void(const std::string& text)> apply);

}  // namespace orvenkast
