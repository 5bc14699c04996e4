/*
 * Decides whether a shell operation asked for by name may run, and turns the name into its
 * ShellOp. The caller is judged first, then the name is looked up in a constant table; whatever
 * fails either step gets the same kind of refusal text.
 */
#include "shell/shell_access.hpp"

#include <array>
#include <utility>

namespace duzoza::shell {
namespace {

struct Grant {
    std::string_view name;
    ShellOp op;
    bool automation_only;
};

// An operation without a row here is refused by name. Names must stay unique, since the first
// match decides.
constexpr std::array k_grants = {
    Grant{"event.listen", ShellOp::EventListen, false},
    Grant{"event.unlisten", ShellOp::EventUnlisten, false},
    Grant{"dialog.open", ShellOp::DialogOpen, false},
    Grant{"dialog.save", ShellOp::DialogSave, false},
    Grant{"opener.open", ShellOp::OpenerOpen, false},
    Grant{"window.startDragging", ShellOp::WindowStartDragging, false},
    Grant{"window.toggleMaximize", ShellOp::WindowToggleMaximize, false},
    Grant{"automation.activateMenuItem", ShellOp::AutomationActivateMenuItem, true},
    Grant{"automation.activateAccelerator", ShellOp::AutomationActivateAccelerator, true},
    Grant{"automation.windowInfo", ShellOp::AutomationWindowInfo, true},
};

// Every grant is for the one window and the page's own origin.
constexpr std::string_view k_granted_window = "main";

} // namespace

std::expected<ShellOp, std::string> check_shell_access(std::string_view op, ShellCaller caller, Automation automation)
{
    auto refuse = [&] { return std::unexpected("Command " + std::string(op) + " not allowed by ACL"); };
    if (caller.window_label != k_granted_window || !caller.own_origin)
        return refuse();
    for (const auto& grant : k_grants) {
        if (grant.name != op)
            continue;
        // Refuses with the wording an unknown name gets, so "automation.windowInfo" looks
        // nonexistent while automation is off.
        if (grant.automation_only && automation != Automation::On)
            return refuse();
        return grant.op;
    }
    return refuse();
}

} // namespace duzoza::shell
