#pragma once
// The launcher's main menu: three menus of QActions in a Qt menu bar, each
// with its shortcut. The caller connects what the application menu's and
// the window menu's items do; the edit items act on the focus widget by
// themselves.
//
// The shortcuts are the macOS key equivalents. In Qt, Command is
// Qt::ControlModifier (Qt maps it to the Command key on macOS), the physical
// Control key `shell::physicalControlModifier()` (Qt::MetaModifier on macOS,
// Qt::ControlModifier elsewhere), Option Qt::AltModifier.

#include <QList>

#include <string_view>

class QAction;
class QMenuBar;

namespace orvenkast {

class AppMenu {
public:
    /// The items whose effect the caller connects. They belong to their
    /// menus, so they live as long as the menu bar.
    struct Actions {
        /// "Acerca de <appName>": no shortcut; Qt's About role, which puts
        /// it in the system's application menu on macOS.
        QAction* about = nullptr;
        /// "Ocultar <appName>": Command-H.
        QAction* hide = nullptr;
        /// "Salir de <appName>": Command-Q; Qt's Quit role.
        QAction* quit = nullptr;
        /// "Minimizar": Command-M.
        QAction* minimize = nullptr;
        /// "Cerrar": Command-W.
        QAction* close = nullptr;
    };

    /// Fills `bar`, in this order, with the application menu (titled for the
    /// platform): About, a separator, `extraItems` as they are followed by a
    /// separator when there are any, Ocultar, Salir; "Edición": Deshacer
    /// (Command-Z), Rehacer (Command-Shift-Z), a separator, Cortar, Copiar,
    /// Pegar, Seleccionar todo (Command-X, -C, -V, -A), each acting on the
    /// focus widget when it is a text field (QLineEdit, QTextEdit,
    /// QPlainTextEdit) and doing nothing otherwise; "Ventana": Minimizar,
    /// Cerrar. Every item but About and Salir has no menu role. The extra
    /// items stay owned by the caller. Main thread.
    static Actions build(QMenuBar& bar, std::string_view appName, const QList<QAction*>& extraItems);
};

}  // namespace orvenkast
