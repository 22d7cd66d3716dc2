// A bare Qt program: an empty 480 × 640 window, shown at once, running until
// it is ended. It links Qt Widgets and nothing else of ours, so its start
// is the yardstick of the launcher's first frame
// (Benchmarks/compare-main-window.sh).

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(480, 640);
    window.show();
    return application.exec();
}
