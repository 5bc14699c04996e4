// The access list of the shell's own services. The page reaches the shell
// only through the few operations it uses; every other operation is refused
// before anything runs. The program's own commands never pass through here.
// GTK-free.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace duzoza::shell {

enum class ShellOp {
    EventListen,
    EventUnlisten,
    DialogOpen,
    DialogSave,
    OpenerOpen,
    WindowStartDragging,
    WindowToggleMaximize,
    // Only while the program runs for automation (end-to-end tests): picks
    // a native menu item or presses a key combination on the window's
    // accelerators as the user would, and reads the window's title and
    // size, which the page cannot see.
    AutomationActivateMenuItem,
    AutomationActivateAccelerator,
    AutomationWindowInfo,
};

enum class Automation {
    Off,
    On
};

// Who is calling: the label of the window whose view sent the message, and
// whether that view shows our own origin.
struct ShellCaller {
    std::string_view window_label;
    bool own_origin = false;
};

// The operation, or the refusal text "Command {op} not allowed by ACL".
std::expected<ShellOp, std::string> check_shell_access(std::string_view op, ShellCaller caller, Automation automation);

} // namespace duzoza::shell
