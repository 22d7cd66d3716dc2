// A bare Qt program: an empty 480 × 640 window, ending with 0 inside its
// first paint event. It links Qt Widgets and nothing else of ours.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdlib>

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
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(480, 640);
    EndAtFirstPaint end;
    window.installEventFilter(&end);
    window.show();
    application.exec();
    return 1;
}
