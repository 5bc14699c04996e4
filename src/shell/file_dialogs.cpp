/*
 * Opens native file choosers for two callers: the page's own calls, answered with a JSON envelope,
 * and the file fields of web content, answered through WebKit's request object. Both paths set up
 * the chooser, connect the response handler and only then show the dialog, so control returns to
 * the main loop at once. What must outlive that return travels with the handler, which sends the
 * answer and releases the dialog. A file field takes one more asynchronous step first, asking the
 * page for hints about the title and filter.
 */
#include "shell/file_dialogs.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/bridge_messages.hpp"
#include "shell/environment.hpp"
#include "shell/shell_texts.hpp"
#include "util/handles.hpp"

namespace duzoza::shell::detail {
namespace {

void add_filter(GtkFileChooser* chooser, const std::string& name, const std::vector<std::string>& patterns,
                const std::vector<std::string>& mime_types)
{
    // A GTK filter without rules matches no file at all, so adding one would leave the user with
    // an empty list.
    if (patterns.empty() && mime_types.empty())
        return;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (!name.empty())
        gtk_file_filter_set_name(filter, name.c_str());
    // A file is shown when it matches any one of the rules, so patterns and MIME types widen the
    // filter together.
    for (const auto& pattern : patterns)
        gtk_file_filter_add_pattern(filter, pattern.c_str());
    for (const auto& type : mime_types)
        gtk_file_filter_add_mime_type(filter, type.c_str());
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
}

// Where the dialog starts: the folder of an absolute `defaultPath` (or the
// folder itself), and for a save the file name it proposes.
void propose_path(GtkFileChooser* chooser, const std::string& default_path, FileDialog kind)
{
    if (default_path.empty())
        return;
    const bool save = kind == FileDialog::Save;
    std::filesystem::path proposed(default_path);
    std::error_code error;
    // For a save, "/tmp/out/report.txt" opens "/tmp/out" and proposes "report.txt". If the path is
    // itself an existing folder, that folder is opened and no name is proposed. A relative path
    // sets no folder: a save takes only its last part as the name, and an open dialog ignores it.
    if (proposed.is_absolute()) {
        // With the error_code form, a path that does not exist or cannot be read does not throw;
        // it counts as a file, and its parent folder is used.
        if (std::filesystem::is_directory(proposed, error)) {
            gtk_file_chooser_set_current_folder(chooser, proposed.c_str());
        } else {
            gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
            if (save)
                gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
        }
    } else if (save) {
        gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
}

// The page's filters, each a name and a list of extensions.
void add_page_filters(GtkFileChooser* chooser, const Json& args)
{
    auto filters = args.find("filters");
    if (filters == args.end() || !filters->is_array())
        return;
    // Filters are optional help for the user, so a malformed entry or extension is skipped and the
    // dialog still opens. The extension "png" becomes the pattern "*.png"; an entry left without
    // patterns adds no filter.
    for (const auto& entry : *filters) {
        if (!entry.is_object())
            continue;
        std::vector<std::string> patterns;
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
            for (const auto& extension : *extensions) {
                if (extension.is_string())
                    patterns.push_back("*." + extension.get<std::string>());
            }
        }
        add_filter(chooser, string_arg(entry, "name"), patterns, {});
    }
}

// The dialog runs without blocking the loop; it is answered, and released,
// from its response callback.
void answer_on_response(GtkFileChooserNative* native, const PendingPtr& pending, bool multiple)
{
    struct Job {
        PendingPtr pending;
        bool multiple;
    };
    // The job is allocated because this function returns long before the user answers. GLib calls
    // the second lambda when the handler's closure goes away, which frees the job together with
    // its hold on the pending call.
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* job = static_cast<Job*>(data);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            // The answer's shape depends on the request: an array of paths when several may be
            // chosen, even if only one was, a single string otherwise, and null when the dialog
            // was cancelled.
            Json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (job->multiple) {
                    answer = Json::array();
                    GSList* names = gtk_file_chooser_get_filenames(chooser);
                    for (GSList* node = names; node != nullptr; node = node->next) {
                        // The JSON value copies each path, so the list and its strings can be
                        // freed right after the loop.
                        answer.push_back(static_cast<const char*>(node->data));
                    }
                    g_slist_free_full(names, g_free);
                } else if (GCharPtr name(gtk_file_chooser_get_filename(chooser)); name != nullptr) {
                    answer = name.get();
                }
            }
            job->pending->send(ok_envelope(answer));
            // Drops the reference that came from creating the dialog. GObject holds the dialog for
            // as long as the signal is being emitted, so releasing it inside its own handler is
            // allowed.
            g_object_unref(dialog);
        }),
        new Job{pending, multiple}, [](gpointer data, GClosure*) { delete static_cast<Job*>(data); },
        static_cast<GConnectFlags>(0));
}

} // namespace

FileDialogs::FileDialogs(MainWindow& window, PageView& page, const AppearanceWatcher& appearance)
    : m_window(window), m_page(page), m_appearance(appearance)
{
}

// Options that make no sense for a save are switched off here, once, so the title, the action and
// the shape of the answer all agree. A save call that also sends "directory" or "multiple" is
// treated as a plain save of one file.
void FileDialogs::show(const PendingPtr& pending, const Json& args, FileDialog kind)
{
    const bool save = kind == FileDialog::Save;
    bool directory = !save && bool_arg(args, "directory");
    bool multiple = !save && bool_arg(args, "multiple");
    auto title = string_arg(args, "title");
    if (title.empty()) {
        // The language is read for each dialog, so a change reported by the page applies from the
        // next dialog on.
        title = shell_text(m_appearance.language(), save        ? ShellText::SaveFile
                                                    : directory ? ShellText::ChooseFolder
                                                                : ShellText::OpenFile);
    }
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), m_window.window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    propose_path(chooser, string_arg(args, "defaultPath"), kind);
    add_page_filters(chooser, args);

    answer_on_response(native, pending, multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The chooser's title is in the page's language, with the filter and title
// the field asks for (`title`, `data-duzoza-filter-name`, `accept`), which
// the shell's script in its own world reads off the field the page clicked.
void FileDialogs::run_file_chooser(WebKitFileChooserRequest* request)
{
    // WebKit may drop its request once its signal handler returns, while the hint arrives later.
    // This reference keeps the request alive until show_file_chooser cancels it or its response
    // handler finishes.
    g_object_ref(request);
    struct Job {
        FileDialogs* dialogs;
        WebKitFileChooserRequest* request;
    };
    const std::string query(file_field_query());
    webkit_web_view_evaluate_javascript(
        m_page.view(), query.c_str(), -1, page_watch_world, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Owning the job from the first line frees it on each way out of the callback. The job
            // points to this object without holding it, so the FileDialogs object must still exist
            // when the evaluation ends.
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            FileFieldHint hint;
            // A failed evaluation or an unreadable hint leaves the defaults in place, and the
            // dialog is still shown. The request has to be answered in any case, or the field in
            // the page would keep waiting.
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                GCharPtr text(jsc_value_to_json(value, 0));
                if (auto read = parse_file_field_hint(text != nullptr ? text.get() : ""))
                    hint = std::move(*read);
                g_object_unref(value);
            }
            job->dialogs->show_file_chooser(job->request, hint);
        },
        new Job{this, request});
}

void FileDialogs::show_file_chooser(WebKitFileChooserRequest* request, const FileFieldHint& hint)
{
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
    auto title = !hint.title.empty()
                     ? hint.title
                     : shell_text(m_appearance.language(), multiple ? ShellText::SelectFiles : ShellText::SelectFile);
    // The window can be closed while the hint is being fetched. The request is then cancelled, and
    // the reference taken in run_file_chooser is given back here, since no response handler will
    // do it.
    if (m_window.widget() == nullptr) {
        webkit_file_chooser_request_cancel(request);
        g_object_unref(request);
        return;
    }
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), m_window.window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // The hint's filter takes precedence because it can carry a name; the one WebKit derives from
    // the field serves only when the hint lists neither patterns nor MIME types.
    if (!hint.patterns.empty() || !hint.mime_types.empty()) {
        add_filter(chooser, hint.filter_name, hint.patterns, hint.mime_types);
    } else if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
        // The request keeps its own reference; the chooser takes one more.
        g_object_ref_sink(filter);
        gtk_file_chooser_add_filter(chooser, filter);
        g_object_unref(filter);
    }
    // The request itself is the handler's data, and with it goes the duty to release the reference
    // taken in run_file_chooser. Accepting and cancelling both end in the same two releases, of
    // the request and of the dialog.
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* request = static_cast<WebKitFileChooserRequest*>(data);
                         if (response == GTK_RESPONSE_ACCEPT) {
                             std::vector<std::string> names;
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             for (GSList* node = files; node != nullptr; node = node->next)
                                 names.emplace_back(static_cast<const char*>(node->data));
                             g_slist_free_full(files, g_free);
                             // The pointers are gathered only after the names are complete: a
                             // growing vector moves its strings, and pointers taken earlier could
                             // then be left dangling.
                             std::vector<const gchar*> list;
                             for (const auto& name : names)
                                 list.push_back(name.c_str());
                             // WebKit finds the end of the array by this null pointer, as no
                             // length is passed.
                             list.push_back(nullptr);
                             webkit_file_chooser_request_select_files(request, list.data());
                         } else {
                             webkit_file_chooser_request_cancel(request);
                         }
                         g_object_unref(request);
                         g_object_unref(dialog);
                     }),
                     request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

} // namespace duzoza::shell::detail
