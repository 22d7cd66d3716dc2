#include "Services/RemoteSupport/RustDeskInstaller.hpp"

namespace orvenkast {

bool RustDeskInstaller::isConfigured() { return isConfigured(RustDeskCLI(), RemoteSupportStore()); }

bool RustDeskInstaller::isConfigured(const RustDeskCLI& rustDesk, const RemoteSupportStore& store) {
    if (!rustDesk.isInstalled()) return false;
    const auto status = store.loadPublicStatus();
    return status && !status->deviceId.empty() && status->status == "ACTIVE";
}

}  // namespace orvenkast
