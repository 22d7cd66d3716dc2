#include "AppMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ShellPlatform.hpp"

namespace orvenkast {

namespace {

QAction* addItem(QMenu& menu, const QString& title, const QKeySequence& shortcut,
                 QAction::MenuRole role = QAction::NoRole) {
    QAction* action = menu.addAction(title);
    action->setShortcut(shortcut);
    action->setMenuRole(role);
    return action;
}

QKeySequence command(Qt::Key key, Qt::KeyboardModifiers more = {}) {
    return QKeySequence(QKeyCombination(Qt::ControlModifier | more, key));
}

// The three kinds of text field share these slots but no base class that
// declares them.
template <typename Edit>
void editFocusedField(const Edit& edit) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return edit(*line);
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return edit(*text);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return edit(*plain);
}

template <typename Edit>
void addEditItem(QMenu& menu, const char* title, const QKeySequence& shortcut, Edit edit) {
    QAction* action = addItem(menu, QString::fromUtf8(title), shortcut);
    QObject::connect(action, &QAction::triggered, &menu, [edit] { editFocusedField(edit); });
}

}  // namespace

AppMenu::Actions AppMenu::build(QMenuBar& bar, std::string_view appName, const QList<QAction*>& extraItems) {
    const QString name = QString::fromUtf8(appName.data(), qsizetype(appName.size()));
    Actions actions;

    QMenu* application = bar.addMenu(shell::applicationMenuTitle(name));
    actions.about = addItem(*application, QStringLiteral("Acerca de ") + name, {}, QAction::AboutRole);
    application->addSeparator();
    if (!extraItems.isEmpty()) {
        application->addActions(extraItems);
        application->addSeparator();
    }
    actions.hide = addItem(*application, QStringLiteral("Ocultar ") + name, command(Qt::Key_H));
    actions.quit = addItem(*application, QStringLiteral("Salir de ") + name, command(Qt::Key_Q), QAction::QuitRole);

    QMenu* edit = bar.addMenu(QString::fromUtf8("Edición"));
    addEditItem(*edit, "Deshacer", command(Qt::Key_Z), [](auto& field) { field.undo(); });
    addEditItem(*edit, "Rehacer", command(Qt::Key_Z, Qt::ShiftModifier), [](auto& field) { field.redo(); });
    edit->addSeparator();
    addEditItem(*edit, "Cortar", command(Qt::Key_X), [](auto& field) { field.cut(); });
    addEditItem(*edit, "Copiar", command(Qt::Key_C), [](auto& field) { field.copy(); });
    addEditItem(*edit, "Pegar", command(Qt::Key_V), [](auto& field) { field.paste(); });
    addEditItem(*edit, "Seleccionar todo", command(Qt::Key_A), [](auto& field) { field.selectAll(); });

    QMenu* window = bar.addMenu(QStringLiteral("Ventana"));
    actions.minimize = addItem(*window, QStringLiteral("Minimizar"), command(Qt::Key_M));
    actions.close = addItem(*window, QStringLiteral("Cerrar"), command(Qt::Key_W));
    return actions;
}

}  // namespace orvenkast
