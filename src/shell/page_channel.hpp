// The page's channel to the program: each message the page posts on the
// bridge (shell/bridge_messages.hpp) is a command for the dispatcher or one
// of the shell's own operations that the access list allows
// (shell/shell_access.hpp): events, file dialogs, the opener, moving and
// maximising the window and, for the end-to-end driver only, the menu and
// a description of the window. Every message gets exactly one reply.
// Internal to the shell library.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/app_menu.hpp"
#include "shell/appearance_watcher.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/main_window.hpp"
#include "shell/page_view.hpp"
#include "shell/pending_reply.hpp"
#include "shell/shell_access.hpp"
#include "shell/title_bar.hpp"
#include "state/app_handle.hpp"
#include "util/json.hpp"

namespace duzoza {
class AppState;
}

namespace duzoza::shell::detail {

// The parts of the window that the page's operations reach; all outlive
// the channel.
struct ChannelReach {
    MainWindow& window;
    PageView& page;
    TitleBar& title_bar;
    AppMenu& menu;
    const AppearanceWatcher& appearance;
    FileDialogs& dialogs;
};

class PageChannel {
public:
    // `context` and `handle` must outlive the channel.
    PageChannel(const AppContext& context, Automation automation, const AppHandle& handle, ChannelReach reach);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // Commands are answered once the state exists; before, each gets an
    // error.
    void set_state(std::shared_ptr<AppState> state)
    {
        m_state = std::move(state);
    }

    // One message from the page, to be answered through `reply`.
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

private:
    void invoke_command(const PendingPtr& pending, const std::string& name, const Json& args);
    void run_shell_op(const PendingPtr& pending, ShellOp op, const Json& args);
    bool activate_accelerator(const std::string& accelerator);
    Json window_info() const;

    const AppContext& m_context;
    Automation m_automation;
    const AppHandle& m_handle;
    ChannelReach m_reach;
    std::shared_ptr<AppState> m_state;
    std::int64_t m_next_listener = 1;
};

} // namespace duzoza::shell::detail
