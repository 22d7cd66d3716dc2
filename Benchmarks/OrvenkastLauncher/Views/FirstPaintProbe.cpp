// The launcher's window in a program that ends at its first paint, for the
// time from a process's start to its first frame (BarePaintProbe is the
// bare Qt program it is measured against). It exits with 0 from inside the
// first paint event of the window's content.

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QStyle>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "Foundation/ProcessSetup.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "Views/MainView.hpp"

namespace {

class EndAtFirstPaint : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) std::_Exit(0);
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    orvenkast::LauncherViewModel model(std::vector<std::string>(argv, argv + argc));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Orvenkast ERP - Software para gestión empresarial"));
    QWidget* content = orvenkast::MainView::make(model, &window);
    window.setCentralWidget(content);
    EndAtFirstPaint end;
    content->installEventFilter(&end);
    window.show();
    return application.exec() == 0 ? 1 : 1;
}
