#include "shell/page_channel.hpp"

#include <gio/gio.h>

#include <utility>

#include "dispatch/dispatcher.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/environment.hpp"
#include "shell/external_url.hpp"
#include "util/handles.hpp"

namespace duzoza::shell::detail {
namespace {

// Straight to the desktop's handler for the address; never a shell and
// never a window of our own.
void open_external(const PendingPtr& pending, const std::string& url)
{
    if (auto allowed = check_external_url(url); !allowed) {
        pending->send(error_envelope(allowed.error()));
        return;
    }
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        pending->send(error_envelope("Not allowed to open url " + url));
        return;
    }
    struct Job {
        PendingPtr pending;
        std::string url;
    };
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                job->pending->send(ok_envelope(nullptr));
                return;
            }
            GErrorPtr error(raw);
            job->pending->send(
                error_envelope("Could not open url " + job->url + ": " + (error ? error->message : "unknown error")));
        },
        new Job{pending, url});
}

} // namespace

PageChannel::PageChannel(const AppContext& context, Automation automation, const AppHandle& handle, ChannelReach reach)
    : m_context(context), m_automation(automation), m_handle(handle), m_reach(reach)
{
}

void PageChannel::on_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto pending = make_pending(reply, jsc_value_get_context(value));
    // The handler belongs to our one view; it must also still show our own
    // origin, or a page that got there some other way could drive the
    // back end.
    const bool own_origin = m_reach.page.shows_own_origin();
    if (!own_origin) {
        pending->send(error_envelope("Messages are accepted only from the application's own page"));
        return;
    }
    GCharPtr text(jsc_value_to_json(value, 0));
    auto message = parse_page_message(text != nullptr ? text.get() : "");
    if (!message) {
        pending->send(error_envelope(message.error()));
        return;
    }
    if (message->kind == PageMessage::Kind::Invoke) {
        invoke_command(pending, message->name, message->args);
        return;
    }
    auto op = check_shell_access(message->name, ShellCaller{m_context.window.label, own_origin}, m_automation);
    if (!op) {
        pending->send(error_envelope(op.error()));
        return;
    }
    run_shell_op(pending, *op, message->args);
}

void PageChannel::invoke_command(const PendingPtr& pending, const std::string& name, const Json& args)
{
    if (!m_state) {
        pending->send(error_envelope("the application state is not ready"));
        return;
    }
    bool known = dispatch::dispatch_command(m_handle, m_state, name, args, [pending](dispatch::Reply reply) {
        PendingReply::send_from_any_thread(pending, !reply.ok    ? error_envelope(reply.value)
                                                    : reply.text ? ok_envelope_text(*reply.text)
                                                                 : ok_envelope(reply.value));
    });
    if (!known)
        pending->send(error_envelope("Command " + name + " not found"));
}

void PageChannel::run_shell_op(const PendingPtr& pending, ShellOp op, const Json& args)
{
    switch (op) {
    // Events go to the page as a whole, which hands them to its listeners;
    // the shell only numbers each listen so the page can pair its unlisten.
    case ShellOp::EventListen: pending->send(ok_envelope(m_next_listener++)); return;
    case ShellOp::EventUnlisten: pending->send(ok_envelope(nullptr)); return;
    case ShellOp::DialogOpen: m_reach.dialogs.show(pending, args, FileDialog::Open); return;
    case ShellOp::DialogSave: m_reach.dialogs.show(pending, args, FileDialog::Save); return;
    case ShellOp::OpenerOpen: open_external(pending, string_arg(args, "url")); return;
    case ShellOp::WindowStartDragging:
        m_reach.window.start_move_from_last_press();
        pending->send(ok_envelope(nullptr));
        return;
    case ShellOp::WindowToggleMaximize:
        m_reach.window.toggle_maximized();
        pending->send(ok_envelope(nullptr));
        return;
    case ShellOp::AutomationActivateMenuItem: {
        auto id = string_arg(args, "id");
        if (!m_reach.menu.activate(id)) {
            pending->send(error_envelope("no menu item " + id));
            return;
        }
        pending->send(ok_envelope(nullptr));
        return;
    }
    case ShellOp::AutomationActivateAccelerator:
        pending->send(ok_envelope(activate_accelerator(string_arg(args, "accelerator"))));
        return;
    case ShellOp::AutomationWindowInfo: pending->send(ok_envelope(window_info())); return;
    }
}

// Goes through the window's accelerator table exactly as a key press on the
// window does, so the binding itself is what is tested.
bool PageChannel::activate_accelerator(const std::string& accelerator)
{
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    return key != 0 && gtk_accel_groups_activate(G_OBJECT(m_reach.window.widget()), key, modifiers);
}

// What the end-to-end driver checks of the real window: its state, where
// the page and the title bar's controls are on the screen (for presses
// through the X server, as a user's), the menu's labels and which key
// combinations act, the theme GTK draws with and the page's style rule.
Json PageChannel::window_info() const
{
    Json info = m_reach.window.describe();
    info["inspector"] = m_reach.page.inspector_enabled();
    info["page"] = m_reach.window.on_screen(m_reach.page.widget());
    info["controls"] = m_reach.title_bar.describe();
    info["menu"] = m_reach.menu.labels();
    info["accelerators"] = m_reach.menu.accelerators_in_reach(m_reach.appearance.language());
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    info["preferDark"] = prefer_dark != FALSE;
    info["pageStyle"] = m_reach.page.controls_rule();
    return info;
}

} // namespace duzoza::shell::detail
