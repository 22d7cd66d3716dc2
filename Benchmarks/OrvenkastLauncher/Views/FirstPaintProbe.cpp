// A program that ends at the first paint of its window, for the time from a
// process's start to its first frame:
//   FirstPaintProbe bare      an empty 480 × 640 widget
//   FirstPaintProbe launcher  the launcher's window, as the application makes it
// It exits with 0 from inside the first paint event of the window's content.

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QStyle>
#include <QWidget>

#include <cstdlib>
#include <cstring>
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
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    if (bare) {
        QApplication application(argc, argv);
        QWidget window;
        window.setFixedSize(480, 640);
        EndAtFirstPaint end;
        window.installEventFilter(&end);
        window.show();
        return application.exec() == 0 ? 1 : 1;
    }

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
