// The desktop's file choosers, for the page: the open and save dialogs a
// page asks for through the bridge, and the chooser behind a file field of
// the page, both modal to the window and titled in the page's language.
// Internal to the shell library.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/appearance_watcher.hpp"
#include "shell/main_window.hpp"
#include "shell/page_appearance.hpp"
#include "shell/page_view.hpp"
#include "shell/pending_reply.hpp"
#include "util/json.hpp"

namespace duzoza::shell::detail {

// The page's two file dialogs: open (a file, several, or a folder) and save.
enum class FileDialog {
    Open,
    Save
};

class FileDialogs {
public:
    // All three must outlive the dialogs.
    FileDialogs(MainWindow& window, PageView& page, const AppearanceWatcher& appearance);
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;

    // Answers `pending` with the chosen path (a list with "multiple"), or
    // null when the user cancels. Arguments: "title", "directory",
    // "multiple", "defaultPath", "filters" [{"name","extensions"}].
    void show(const PendingPtr& pending, const Json& args, FileDialog kind);
    // A file field of the page opens this chooser, not the web view's own.
    void run_file_chooser(WebKitFileChooserRequest* request);

private:
    void show_file_chooser(WebKitFileChooserRequest* request, const FileFieldHint& hint);

    MainWindow& m_window;
    PageView& m_page;
    const AppearanceWatcher& m_appearance;
};

} // namespace duzoza::shell::detail
