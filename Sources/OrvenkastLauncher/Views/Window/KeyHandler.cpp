#include "Views/Window/KeyHandler.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <optional>

#include "ViewModel/LauncherViewModel.hpp"
#include "ViewModel/MainThread.hpp"

namespace orvenkast {

namespace {

bool isTextInput(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

KeyHandler::KeyHandler(LauncherViewModel& model, QObject* parent) : QObject(parent), model_(model) {}

KeyHandler::~KeyHandler() { attach(nullptr); }

void KeyHandler::attach(QWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

bool KeyHandler::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::KeyPress) return handle(static_cast<const QKeyEvent&>(*event));
    return QObject::eventFilter(watched, event);
}

bool KeyHandler::handle(const QKeyEvent& event) {
    if (QApplication::activeModalWidget()) return false;
    if (isTextInput(QApplication::focusWidget())) return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;

    const auto& list = model_.implementations();
    std::optional<std::size_t> position;
    if (const auto& selection = model_.selection()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->id() == *selection) {
                position = i;
                break;
            }
        }
    }

    switch (event.key()) {
    case Qt::Key_Down: {
        if (list.empty()) return false;
        const std::size_t next = !position ? 0 : std::min(*position + 1, list.size() - 1);
        model_.setSelection(list[next]->id());
        return true;
    }
    case Qt::Key_Up: {
        if (list.empty()) return false;
        const std::size_t next = !position ? list.size() - 1 : (*position == 0 ? 0 : *position - 1);
        model_.setSelection(list[next]->id());
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        auto selected = model_.selectedImplementation();
        if (!selected) return false;
        QPointer<LauncherViewModel> model(&model_);
        mainthread::postTask([model, selected] {
            if (model) model->startApp(selected, 0);
        });
        return true;
    }
    default:
        return false;
    }
}

}  // namespace orvenkast
