#pragma once
// The launcher's main menu: first as a plain description (titles, actions,
// key equivalents, separators), then rendered as a Qt menu bar whose
// actions carry the shortcuts.
//
// Key equivalents are the macOS ones: a key and the modifiers Command,
// Shift, Control and Option; an upper-case letter implies Shift (Rehacer is
// "Z" with Command, that is Command-Shift-Z). In Qt, Command is
// Qt::ControlModifier (Qt maps it to the Command key on macOS), the physical
// Control key Qt::MetaModifier on macOS but Qt::ControlModifier elsewhere,
// Option Qt::AltModifier.

#include <QKeySequence>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QMenuBar;
class QWidget;

namespace orvenkast {

class AppMenu {
public:
    enum Modifier : unsigned {
        command = 1,
        shift = 2,
        control = 4,
        option = 8,
    };

    /// One entry of a menu: an item, or a separator (empty title and action).
    struct Item {
        std::string title;
        /// What choosing it does: an AppKit action name ("undo:", "hide:",
        /// "terminate:", …) or a launcher command ("requestBranchChange").
        std::string action;
        /// The key equivalent ("" for none) and its modifiers.
        std::string key;
        unsigned modifiers = 0;

        bool isSeparator() const { return title.empty() && action.empty(); }
        static Item separator() { return {}; }
        bool operator==(const Item&) const = default;
    };

    struct Menu {
        /// "" for the application menu (its title is the application's).
        std::string title;
        std::vector<Item> items;
        bool operator==(const Menu&) const = default;
    };

    /// The application menu (About, a separator, the extra items followed by
    /// a separator when there are any, Ocultar, Salir), "Edición" and
    /// "Ventana". Pure.
    static std::vector<Menu> build(std::string_view appName, const std::vector<Item>& extraItems);

    /// The Qt key sequence of an item's key equivalent (empty without one).
    static QKeySequence keySequence(const Item& item);

    /// Renders the menus into `bar`: one QMenu per menu (the application
    /// menu titled for the platform), one QAction per item with its
    /// shortcut, carrying the item's action name as its data. Choosing an
    /// action calls `perform` with that name.
    static void render(const std::vector<Menu>& menus, std::string_view appName, QMenuBar& bar,
                       const std::function<void(const std::string& action)>& perform);
};

}  // namespace orvenkast
