#pragma once
// The file work of the implementation list, off the main thread and in
// order. The store's load and save block on the disk and, while another
// launcher of the same user saves, on the list's lock (up to `lockTries` ×
// `lockPause`, about 10 s); the window must go on answering meanwhile.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "Services/Registry/ImplementationStore.hpp"

namespace orvenkast {

/// Runs the store's load and saves one after another, in the order they are
/// asked for, on one worker thread at a time (`mainthread::Workers`, started
/// when work comes and ended when none is left). So no save overtakes an
/// earlier one, and the last list asked for is the one the file keeps: a
/// save asked while the previous save has not begun replaces it (the
/// replaced one is never written and never reports).
///
/// A save runs to its end once begun: a stop request of the quit does not
/// cut it short, and the quit's grace (`mainthread::endProcess`) waits for
/// the worker as for every other, so a change made just before quitting
/// lands unless the lock stays taken elsewhere beyond that grace.
///
/// The object may go before its work ends: the worker shares what it needs.
class ImplementationListWriter {
public:
    /// How a save ended: null when the list landed, else the save's error
    /// (`ImplementationStore::write`).
    using Landed = std::function<void(std::exception_ptr error)>;

    explicit ImplementationListWriter(std::shared_ptr<const ImplementationStore> store);

    /// Queues the save of `list` (`ImplementationStore::serialized`) and
    /// returns at once. When it has ended, `landed` runs on the main thread
    /// through the main queue (never once the queue is closed). Any thread.
    void save(std::string list, Landed landed);

    /// The store's load, after every save asked for before it; the
    /// implementations are handed to the main thread (`moveToThread`) before
    /// it returns. Blocks the calling thread until then: call it on a worker
    /// (`mainthread::onWorker`), never on the main thread.
    ImplementationStore::LoadResult load();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvenkast
