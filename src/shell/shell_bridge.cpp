#include "shell/shell.hpp"

namespace duzoza::shell::detail {

// Page messages.

void Shell::on_page_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto pending = make_pending(reply, jsc_value_get_context(value));
    // The handler belongs to our one view; it must also still show our own
    // origin, or a page that got there some other way could drive the
    // back end.
    const char* uri = m_view != nullptr ? webkit_web_view_get_uri(m_view) : nullptr;
    bool own_origin = uri != nullptr && is_own_origin(uri);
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

void Shell::invoke_command(const PendingPtr& pending, const std::string& name, const Json& args)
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

void Shell::run_shell_op(const PendingPtr& pending, ShellOp op, const Json& args)
{
    switch (op) {
    // Events go to the page as a whole, which hands them to its listeners;
    // the shell only numbers each listen so the page can pair its unlisten.
    case ShellOp::EventListen: pending->send(ok_envelope(m_next_listener++)); return;
    case ShellOp::EventUnlisten: pending->send(ok_envelope(nullptr)); return;
    case ShellOp::DialogOpen: show_file_dialog(pending, args, FileDialog::Open); return;
    case ShellOp::DialogSave: show_file_dialog(pending, args, FileDialog::Save); return;
    case ShellOp::OpenerOpen: open_external(pending, string_arg(args, "url")); return;
    case ShellOp::WindowStartDragging:
        // Only the press that the page just saw: a stale or secondary press
        // would start a move the user did not ask for.
        if (m_last_press.valid && m_last_press.button == 1)
            arm_move(m_last_press);
        m_last_press.valid = false;
        pending->send(ok_envelope(nullptr));
        return;
    case ShellOp::WindowToggleMaximize:
        toggle_maximized();
        pending->send(ok_envelope(nullptr));
        return;
    case ShellOp::AutomationActivateMenuItem: {
        auto id = string_arg(args, "id");
        auto item = m_own_menu_items.find(id);
        if (item == m_own_menu_items.end()) {
            pending->send(error_envelope("no menu item " + id));
            return;
        }
        gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
        pending->send(ok_envelope(nullptr));
        return;
    }
    case ShellOp::AutomationActivateAccelerator: {
        // Goes through the window's accelerator table exactly as a key
        // press on the window does, so the binding itself is what is tested.
        auto accelerator = string_arg(args, "accelerator");
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        bool handled = key != 0 && gtk_accel_groups_activate(G_OBJECT(m_window), key, modifiers);
        pending->send(ok_envelope(handled));
        return;
    }
    case ShellOp::AutomationWindowInfo: {
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        Json info = Json::object();
        info["title"] = gtk_window_get_title(GTK_WINDOW(m_window));
        info["width"] = width;
        info["height"] = height;
        info["x"] = x;
        info["y"] = y;
        info["maximized"] = gtk_window_is_maximized(GTK_WINDOW(m_window)) ? true : false;
        info["decorated"] = gtk_window_get_decorated(GTK_WINDOW(m_window)) ? true : false;
        info["resizable"] = gtk_window_get_resizable(GTK_WINDOW(m_window)) ? true : false;
        info["visible"] = gtk_widget_get_visible(m_window) ? true : false;
        info["inspector"] =
            webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(m_view)) ? true : false;
        // Where the page and the title bar's controls are on the screen, for
        // a test that presses them through the X server as a user would.
        auto on_screen = [this](GtkWidget* widget) {
            int x = 0;
            int y = 0;
            int origin_x = 0;
            int origin_y = 0;
            gtk_widget_translate_coordinates(widget, m_window, 0, 0, &x, &y);
            gdk_window_get_origin(gtk_widget_get_window(m_window), &origin_x, &origin_y);
            return Json{{"x", origin_x + x},
                        {"y", origin_y + y},
                        {"width", gtk_widget_get_allocated_width(widget)},
                        {"height", gtk_widget_get_allocated_height(widget)}};
        };
        info["page"] = on_screen(GTK_WIDGET(m_view));
        Json controls = Json::object();
        controls["menu"] = on_screen(m_menu_button);
        for (std::size_t i = 0; i < m_window_buttons.size(); ++i) {
            const char* name = m_window_button_kinds[i] == WindowButton::Minimize   ? "minimize"
                               : m_window_button_kinds[i] == WindowButton::Maximize ? "maximize"
                                                                                    : "close";
            controls[name] = on_screen(m_window_buttons[i]);
        }
        info["controls"] = controls;
        Json labels = Json::array();
        for (GtkWidget* item : m_menu_labels)
            labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        info["menu"] = labels;
        // Whether each item's key combination would act now, with the menu
        // closed: GTK asks the item, its menus and the menu button in turn.
        Json keys = Json::object();
        std::size_t next = 0;
        const guint activate = g_signal_lookup("activate", GTK_TYPE_MENU_ITEM);
        for (const auto& submenu : menu_layout(m_context.product_name, m_language)) {
            ++next; // the submenu's own item
            for (const auto& entry : submenu.entries) {
                if (entry.action == MenuAction::Separator)
                    continue;
                GtkWidget* item = next < m_menu_labels.size() ? m_menu_labels[next] : nullptr;
                ++next;
                if (item != nullptr && entry.key_use == KeyUse::Bound)
                    keys[entry.accelerator] = gtk_widget_can_activate_accel(item, activate) != FALSE;
            }
        }
        info["accelerators"] = keys;
        gboolean prefer_dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        info["preferDark"] = prefer_dark != FALSE;
        info["pageStyle"] = m_controls_rule;
        pending->send(ok_envelope(info));
        return;
    }
    }
}

} // namespace duzoza::shell::detail
