// The launcher's application path as LauncherMain runs it (the process
// defaults, the QApplication with the light look, the application delegate
// with its built-in settings, the orderly end), with one dialog or alert
// opened as soon as the window is shown: --open=<name> sets the view-model
// field that opens it. Some of them open in the launcher itself only after a
// server's answer or a failed migration (the PC approval, the error
// details); here every one is reached the same way. Their implementation is
// "ACME" (Aceros de México, PROD, no local database), made here and not
// listed.
//
//   add-implementation  remote-support  branch-change  migration
//   pc-approval         error-details   update-alert   removal-alert
//
// Exits with 0 when the event loop ends, as the launcher does; with 2 and a
// line on standard error for an unknown name.

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/ProcessSetup.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherAppDelegate.hpp"
#include "LauncherMain.hpp"
#include "ShellPlatform.hpp"
#include "ViewModel/MainThread.hpp"

namespace orvenkast {
namespace {

/// Sets the field that opens `name`; false for an unknown name.
bool open(LauncherViewModel& model, std::string_view name) {
    auto acme = std::make_shared<Implementation>("ACME", "Aceros de México", "Monterrey", "PROD",
                                                 DatabaseMode::noDatabase);
    if (name == "add-implementation") {
        model.setShowAddImplementation(true);
    } else if (name == "remote-support") {
        model.setShowRemoteSupport(true);
    } else if (name == "branch-change") {
        model.setBranchChangeTarget(acme);
    } else if (name == "migration") {
        model.setMigrationTarget(acme);
    } else if (name == "pc-approval") {
        model.setPcApproval(LauncherViewModel::PcApproval{makeUUID(), acme, false});
    } else if (name == "error-details") {
        model.setErrorDetails(LauncherViewModel::ErrorDetails{
            makeUUID(), "No se completó la migración", "Etapa: Preparación de PostgreSQL administrado",
            "No se pudo descargar PostgreSQL.\n\nRegistro: migration-errors.log"});
    } else if (name == "update-alert") {
        model.setUpdatedVersion("9.9.9");
    } else if (name == "removal-alert") {
        model.setRemovalTarget(acme);
    } else {
        return false;
    }
    return true;
}

/// Opens `name` once the delegate's window is shown (launching runs on the
/// event loop's first turn).
void openWhenShown(LauncherAppDelegate& delegate, std::string name) {
    if (!delegate.window() || !delegate.window()->isVisible()) {
        QTimer::singleShot(std::chrono::milliseconds(20), &delegate,
                           [&delegate, name] { openWhenShown(delegate, name); });
        return;
    }
    if (!open(delegate.model(), name)) {
        std::fprintf(stderr, "LauncherWithDialog: unknown dialog %s\n", name.c_str());
        mainthread::endProcess(2, std::chrono::seconds(3));
    }
}

}  // namespace
}  // namespace orvenkast

int main(int argc, char** argv) {
    using namespace orvenkast;
    initializeProcess();
    ProgramDefaults::set(LauncherMain::programDefaults());
    std::string name;
    constexpr std::string_view option = "--open=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with(option)) name = std::string(argument.substr(option.size()));
    }

    const std::vector<std::string> arguments(argv, argv + argc);
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    shell::applyLightAppearance(application);

    LauncherAppDelegate delegate(LauncherAppDelegate::Settings::builtIn(arguments));
    delegate.scheduleFinishLaunching();
    openWhenShown(delegate, name);
    application.exec();
    mainthread::endProcess(0, std::chrono::seconds(3));
}
