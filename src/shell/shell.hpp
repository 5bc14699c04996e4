// The program's window, assembled from its parts: the window itself
// (shell/main_window.hpp), the page's web view (shell/page_view.hpp), the
// one title bar (shell/title_bar.hpp), the menu (shell/app_menu.hpp), the
// colour-scheme and language watcher (shell/appearance_watcher.hpp), the
// file choosers (shell/file_dialogs.hpp) and the page's channel to the back
// end (shell/page_channel.hpp). The Shell owns them all for the life of the
// window, wires what one part tells the others, and runs the set-up hook
// and the main loop. Internal to the shell library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_menu.hpp"
#include "shell/appearance_watcher.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/main_window.hpp"
#include "shell/page_channel.hpp"
#include "shell/page_view.hpp"
#include "shell/shell_access.hpp"
#include "shell/title_bar.hpp"
#include "state/app_handle.hpp"

namespace duzoza::shell::detail {

class Shell {
public:
    Shell(AppContext context, int argc, char** argv);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    int run();

    // Brings the window to the front: what a second launch of the program
    // asks of this one.
    void present()
    {
        m_window.present();
    }

private:
    void run_setup_hook();
    void on_menu_action(MenuAction action, std::string_view id);
    void restart_now();

    AppContext m_context;
    Automation m_automation = Automation::Off;
    std::vector<std::string> m_arguments;
    std::string m_executable;
    AppHandle m_handle;

    // Built in this order and destroyed in the reverse: a part holds
    // references only to parts above it, so they outlive it; it reaches the
    // parts below it through the Shell's callbacks, which run only once the
    // main loop does.
    MainWindow m_window;
    PageView m_page;
    AppearanceWatcher m_appearance;
    AppMenu m_menu;
    TitleBar m_title_bar;
    FileDialogs m_dialogs;
    PageChannel m_channel;
};

} // namespace duzoza::shell::detail
