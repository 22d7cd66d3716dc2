// The launcher's window in a program that ends at its first paint, for the
// time from a process's start to its first frame (BarePaintProbe is the
// bare Qt program it is measured against). It exits with 0 from inside the
// first paint event of the window's content.

#include <QApplication>
#include <QEvent>
#include <QMainWindow>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "Foundation/ProcessSetup.hpp"
#include "LauncherAppDelegate.hpp"
#include "ShellPlatform.hpp"

namespace {

/// On the application: ends the process at the first paint of the main view.
class EndAtFirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("mainView")) std::_Exit(0);
        return false;
    }
};

}  // namespace

// The launcher's own path to its window (LauncherMain's), up to the first paint.
int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    const std::vector<std::string> arguments(argv, argv + argc);
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    orvenkast::shell::applyLightAppearance(application);
    orvenkast::LauncherAppDelegate delegate(orvenkast::LauncherAppDelegate::Settings::builtIn(arguments));
    EndAtFirstPaint end;
    application.installEventFilter(&end);
    delegate.scheduleFinishLaunching();
    application.exec();
    return 1;
}
