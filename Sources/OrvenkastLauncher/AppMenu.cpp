#include "AppMenu.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ShellPlatform.hpp"

namespace orvenkast {

std::vector<AppMenu::Menu> AppMenu::build(std::string_view appName, const std::vector<Item>& extraItems) {
    const std::string name(appName);
    Menu application;
    application.items.push_back({"Acerca de " + name, "orderFrontStandardAboutPanel:", "", 0});
    application.items.push_back(Item::separator());
    if (!extraItems.empty()) {
        for (const auto& item : extraItems) application.items.push_back(item);
        application.items.push_back(Item::separator());
    }
    application.items.push_back({"Ocultar " + name, "hide:", "h", command});
    application.items.push_back({"Salir de " + name, "terminate:", "q", command});

    Menu edit{"Edición",
              {
                  {"Deshacer", "undo:", "z", command},
                  {"Rehacer", "redo:", "Z", command},
                  Item::separator(),
                  {"Cortar", "cut:", "x", command},
                  {"Copiar", "copy:", "c", command},
                  {"Pegar", "paste:", "v", command},
                  {"Seleccionar todo", "selectAll:", "a", command},
              }};
    Menu window{"Ventana",
                {
                    {"Minimizar", "performMiniaturize:", "m", command},
                    {"Cerrar", "performClose:", "w", command},
                }};
    return {application, edit, window};
}

QKeySequence AppMenu::keySequence(const Item& item) {
    if (item.key.size() != 1) return {};
    const char key = item.key[0];
    Qt::KeyboardModifiers modifiers;
    if (item.modifiers & command) modifiers |= Qt::ControlModifier;
    if (item.modifiers & control) modifiers |= shell::physicalControlModifier();
    if (item.modifiers & option) modifiers |= Qt::AltModifier;
    // An upper-case key equivalent means Shift.
    if ((item.modifiers & shift) || (key >= 'A' && key <= 'Z')) modifiers |= Qt::ShiftModifier;
    const char upper = key >= 'a' && key <= 'z' ? static_cast<char>(key - 'a' + 'A') : key;
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(upper)));
}

void AppMenu::render(const std::vector<Menu>& menus, std::string_view appName, QMenuBar& bar,
                     const std::function<void(const std::string& action)>& perform) {
    for (const auto& menu : menus) {
        const QString title = menu.title.empty()
                                  ? shell::applicationMenuTitle(QString::fromUtf8(appName.data(), qsizetype(appName.size())))
                                  : QString::fromStdString(menu.title);
        QMenu* submenu = bar.addMenu(title);
        for (const auto& item : menu.items) {
            if (item.isSeparator()) {
                submenu->addSeparator();
                continue;
            }
            QAction* action = submenu->addAction(QString::fromStdString(item.title));
            action->setData(QString::fromStdString(item.action));
            action->setShortcut(keySequence(item));
            action->setMenuRole(shell::menuRole(item.action));
            const std::string name = item.action;
            QObject::connect(action, &QAction::triggered, &bar, [perform, name] { perform(name); });
        }
    }
}

}  // namespace orvenkast
