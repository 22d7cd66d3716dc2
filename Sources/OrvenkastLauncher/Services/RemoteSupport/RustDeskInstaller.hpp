#pragma once
// The launcher's side of remote support: RustDesk on this Mac and its
// enrolment with the maker's portal. For now it answers whether this Mac is
// set up; the enrolment itself comes with the remote-support setup.

#include "RemoteSupport/RemoteSupportStore.hpp"
#include "RemoteSupport/RustDeskCLI.hpp"

namespace orvenkast {

class RustDeskInstaller {
public:
    /// True exactly when RustDesk is installed and the agent's public status
    /// names a device (non-empty id) whose status is "ACTIVE". Read afresh at
    /// every call: it only reads (two small file tests), never fails, and a
    /// missing or unreadable public status counts as not configured. Any
    /// thread; blocks only on those reads.
    static bool isConfigured();
    /// The same over a given RustDesk and store (tests, other layouts).
    static bool isConfigured(const RustDeskCLI& rustDesk, const RemoteSupportStore& store);
};

}  // namespace orvenkast
