/*
 * Puts names, callers and automation modes through check_shell_access and checks who gets what. A
 * grant carries the matching ShellOp, a refusal an error text. Three things have to agree before a
 * name is granted: the name itself, the caller and, for the automation names, the automation mode.
 */
#include "shell/shell_access.hpp"

#include <gtest/gtest.h>

namespace duzoza::shell {
namespace {

const ShellCaller k_main{"main", true};

TEST(ShellAccess, TheOperationsThePageUsesAreGranted)
{
    struct Case {
        std::string op;
        ShellOp expected;
    };
    const Case cases[] = {
        {"event.listen", ShellOp::EventListen},
        {"event.unlisten", ShellOp::EventUnlisten},
        {"dialog.open", ShellOp::DialogOpen},
        {"dialog.save", ShellOp::DialogSave},
        {"opener.open", ShellOp::OpenerOpen},
        {"window.startDragging", ShellOp::WindowStartDragging},
        {"window.toggleMaximize", ShellOp::WindowToggleMaximize},
    };
    for (const auto& c : cases) {
        auto op = check_shell_access(c.op, k_main, Automation::Off);
        // The check has to stop the test here, since the next line dereferences the result.
        ASSERT_TRUE(op) << c.op;
        EXPECT_EQ(*op, c.expected) << c.op;
    }
}

TEST(ShellAccess, EverythingElseIsRefusedWithTheAclText)
{
    // Matching is exact: one entry differs from a granted name only by a capital letter, another
    // only by a trailing blank. The three automation names do exist, and are refused here only
    // because automation is off.
    for (std::string op : {"window.close", "window.maximize", "window.setTitle", "dialog.message", "opener.openPath",
                           "webview.print", "Event.listen", "event.listen ", "", "settings_get",
                           "automation.activateMenuItem", "automation.activateAccelerator", "automation.windowInfo"}) {
        auto result = check_shell_access(op, k_main, Automation::Off);
        ASSERT_FALSE(result) << op;
        EXPECT_EQ(result.error(), "Command " + op + " not allowed by ACL");
    }
}

TEST(ShellAccess, AutomationHooksExistOnlyWhenStartedForAutomation)
{
    EXPECT_EQ(check_shell_access("automation.activateMenuItem", k_main, Automation::On).value(),
              ShellOp::AutomationActivateMenuItem);
    EXPECT_EQ(check_shell_access("automation.activateAccelerator", k_main, Automation::On).value(),
              ShellOp::AutomationActivateAccelerator);
    EXPECT_EQ(check_shell_access("automation.windowInfo", k_main, Automation::On).value(),
              ShellOp::AutomationWindowInfo);
}

TEST(ShellAccess, OtherWindowsAndForeignOriginsGetNothing)
{
    EXPECT_FALSE(check_shell_access("dialog.open", ShellCaller{"other", true}, Automation::Off));
    EXPECT_FALSE(check_shell_access("dialog.open", ShellCaller{"main", false}, Automation::Off));
    // Automation widens the set of names, not the set of callers.
    EXPECT_FALSE(check_shell_access("automation.windowInfo", ShellCaller{"main", false}, Automation::On));
}

} // namespace
} // namespace duzoza::shell
