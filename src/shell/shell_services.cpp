/*
 * Two requests from the page end here: one shows GTK's native file chooser, the other hands an
 * address to the desktop's default handler. Both work asynchronously: the method starts the
 * operation and returns, and the GTK or GIO callback later sends the answer through the pending
 * handle. What the callback needs travels in a small heap-allocated job, because a lambda passed
 * as a C function pointer cannot capture.
 */
#include "shell/shell.hpp"

namespace duzoza::shell::detail {

// Services: file dialogs and the opener.

void Shell::show_file_dialog(const PendingPtr& pending, const Json& args, bool save)
{
    // Saving overrides both options. Multiple selection has a meaning in GTK only when opening
    // files or choosing folders.
    bool directory = !save && bool_arg(args, "directory");
    bool multiple = !save && bool_arg(args, "multiple");
    auto title = string_arg(args, "title");
    if (title.empty())
        title = save ? "Save File" : (directory ? "Choose Folder" : "Open File");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(m_window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    auto default_path = string_arg(args, "defaultPath");
    // An absolute directory becomes the starting folder. For any other absolute path the parent is
    // the starting folder, and saving also fills in the name: "/home/a/report.txt" opens /home/a
    // with "report.txt" proposed. A relative path yields only its last part, and only when saving,
    // since GTK accepts a proposed name for the save action alone.
    if (!default_path.empty()) {
        std::filesystem::path proposed(default_path);
        std::error_code error;
        if (proposed.is_absolute()) {
            // The error_code overload does not throw. A path that is missing or cannot be examined
            // counts as not a directory and takes the branch below.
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

    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object())
                continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            auto name = string_arg(entry, "name");
            if (!name.empty())
                gtk_file_filter_set_name(filter, name.c_str());
            if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
                for (const auto& extension : *extensions) {
                    if (!extension.is_string())
                        continue;
                    // Extensions arrive without their dot: "png" becomes the pattern "*.png".
                    auto pattern = "*." + extension.get<std::string>();
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
            }
            gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
        }
    }

    // Owned by the signal connection: the destroy notify passed with it deletes the job when the
    // closure goes away, so the callback must not delete it.
    struct Job {
        PendingPtr pending;
        bool multiple;
    };
    // The dialog runs without blocking the loop; it is answered, and
    // released, from its response callback.
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* job = static_cast<Job*>(data);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            // Stays null when the user cancels, which is still sent as a success and not as an
            // error.
            Json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                // The answer is an array whenever several files were allowed, even if one was
                // picked; otherwise it is a single string.
                if (job->multiple) {
                    answer = Json::array();
                    GSList* names = gtk_file_chooser_get_filenames(chooser);
                    for (GSList* node = names; node != nullptr; node = node->next) {
                        answer.push_back(static_cast<const char*>(node->data));
                    }
                    // GTK hands over both the list and its strings. The loop has already copied
                    // each name into the answer, so both can be freed here.
                    g_slist_free_full(names, g_free);
                } else if (GCharPtr name(gtk_file_chooser_get_filename(chooser)); name != nullptr) {
                    answer = name.get();
                }
            }
            // Answer before the unref: dropping the dialog may release the connection, and the job
            // with it.
            job->pending->send(ok_envelope(answer));
            g_object_unref(dialog);
        }),
        new Job{pending, multiple}, [](gpointer data, GClosure*) { delete static_cast<Job*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void Shell::open_external(const PendingPtr& pending, const std::string& url)
{
    // Both checks run before anything is launched, and each answers with an error and returns, so
    // every path through this method sends one answer.
    if (auto allowed = check_external_url(url); !allowed) {
        pending->send(error_envelope(allowed.error()));
        return;
    }
    // GLib must be able to parse the text as an absolute URI; a relative reference is refused
    // here.
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        pending->send(error_envelope("Not allowed to open url " + url));
        return;
    }
    // Holds its own copy of the address, because the caller's reference need not outlive this call
    // and the failure message still quotes it.
    struct Job {
        PendingPtr pending;
        std::string url;
    };
    // Straight to the desktop's handler for the address; never a shell and
    // never a window of our own.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Takes ownership first, so that both the success and the failure exit free the job.
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                job->pending->send(ok_envelope(nullptr));
                return;
            }
            // Takes over the GError so that it is freed after its message has been copied into the
            // answer.
            GErrorPtr error(raw);
            job->pending->send(
                error_envelope("Could not open url " + job->url + ": " + (error ? error->message : "unknown error")));
        },
        new Job{pending, url});
}

} // namespace duzoza::shell::detail
