#include "shell/title_bar.hpp"

#include <utility>

#include "util/handles.hpp"

namespace duzoza::shell::detail {
namespace {

// The controls are drawn over the page's own title bar, so they take the
// page's colours (its muted and primary text, light and dark) rather than
// the desktop theme's title-bar ones, and its 36-pixel height.
constexpr const char* k_controls_css = R"css(
.duzoza-window-controls {
  background: none;
  border: none;
  box-shadow: none;
  padding: 0 6px;
}
.duzoza-window-controls button {
  min-width: 24px;
  min-height: 24px;
  margin: 0 2px;
  padding: 0;
  border: none;
  border-radius: 9999px;
  background: none;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  color: #5e5e5a;
}
.duzoza-window-controls button:hover {
  background-color: rgba(0, 0, 0, 0.08);
  color: #171614;
}
.duzoza-window-controls button:active,
.duzoza-window-controls button:checked {
  background-color: rgba(0, 0, 0, 0.14);
  color: #171614;
}
.duzoza-window-controls.dark button {
  color: #a3a4a7;
}
.duzoza-window-controls.dark button:hover {
  background-color: rgba(255, 255, 255, 0.1);
  color: #eaebed;
}
.duzoza-window-controls.dark button:active,
.duzoza-window-controls.dark button:checked {
  background-color: rgba(255, 255, 255, 0.16);
  color: #eaebed;
}
)css";

constexpr int k_title_bar_height = 36;

const char* icon_for(WindowButton button, bool maximized)
{
    switch (button) {
    case WindowButton::Minimize: return "window-minimize-symbolic";
    case WindowButton::Maximize: return maximized ? "window-restore-symbolic" : "window-maximize-symbolic";
    case WindowButton::Close: return "window-close-symbolic";
    }
    return "window-close-symbolic";
}

void set_accessible_name(GtkWidget* widget, const std::string& name)
{
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (accessible != nullptr)
        atk_object_set_name(accessible, name.c_str());
}

GtkWidget* controls_box(GtkAlign side)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "duzoza-window-controls");
    gtk_widget_set_size_request(box, -1, k_title_bar_height);
    // An event box around it, so that a press between the buttons moves the
    // window as one on the page's title bar does.
    GtkWidget* events = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
    gtk_container_add(GTK_CONTAINER(events), box);
    gtk_widget_set_halign(events, side);
    gtk_widget_set_valign(events, GTK_ALIGN_START);
    // Shown or hidden by the shell alone: a side without buttons takes no
    // room, whatever shows the window.
    gtk_widget_show_all(events);
    gtk_widget_set_no_show_all(events, TRUE);
    return events;
}

GtkWidget* box_of(GtkWidget* events)
{
    return gtk_bin_get_child(GTK_BIN(events));
}

} // namespace

// One title bar, the page's: the window draws its own frame (client-side
// decorations, with GTK's resize edges and shadow) and has no title bar of
// GTK's, so a window manager draws none either. The window buttons and the
// menu button sit over the page's title bar, where the page leaves room for

TitleBar::TitleBar(MainWindow& window, std::function<void(const std::string& rule)> room_changed)
    : m_window(window), m_room_changed(std::move(room_changed))
{
}

void TitleBar::create(GtkWidget* menu, Language language)
{
    m_language = language;
    GtkWidget* window = m_window.widget();
    // An empty title bar widget, never shown: enough for GTK to draw the
    // frame itself and to ask the window manager for no decorations.
    GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title_bar, TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), no_title_bar);

    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, k_controls_css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);

    m_start_controls = controls_box(GTK_ALIGN_START);
    m_end_controls = controls_box(GTK_ALIGN_END);
    for (GtkWidget* controls : {m_start_controls, m_end_controls}) {
        gtk_widget_add_events(controls, GDK_BUTTON_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
        m_window.follow_moves_over(controls);
        g_signal_connect(controls, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                             static_cast<TitleBar*>(self)->on_press(event);
                             return TRUE;
                         }),
                         this);
        gtk_overlay_add_overlay(m_window.overlay(), controls);
    }

    m_menu_button = gtk_menu_button_new();
    // The menu opens below the button with its right edge under the
    // button's, so that it stays over the window.
    gtk_widget_set_halign(menu, GTK_ALIGN_END);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(m_menu_button), menu);
    gtk_button_set_image(GTK_BUTTON(m_menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
    gtk_widget_set_valign(m_menu_button, GTK_ALIGN_CENTER);
    gtk_widget_set_focus_on_click(m_menu_button, FALSE);
    gtk_widget_show_all(m_menu_button);
    gtk_box_pack_start(GTK_BOX(box_of(m_end_controls)), m_menu_button, FALSE, FALSE, 0);

    g_signal_connect(
        gtk_widget_get_settings(window), "notify::gtk-decoration-layout",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<TitleBar*>(self)->place_window_buttons(); }),
        this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
                         auto* title_bar = static_cast<TitleBar*>(self);
                         title_bar->name_buttons(title_bar->m_language);
                         return FALSE;
                     }),
                     this);
    place_window_buttons();
}

// Places the buttons as the desktop's layout asks, again whenever it
// changes: the menu button stays first at the end, as in the desktop's own
// applications.
void TitleBar::place_window_buttons()
{
    for (GtkWidget* button : m_window_buttons)
        gtk_widget_destroy(button);
    m_window_buttons.clear();
    m_window_button_kinds.clear();

    gchar* setting = nullptr;
    g_object_get(gtk_widget_get_settings(m_window.widget()), "gtk-decoration-layout", &setting, nullptr);
    GCharPtr layout_text(setting);
    auto layout = parse_decoration_layout(layout_text != nullptr ? layout_text.get() : "");
    for (auto kind : layout.start)
        add_window_button(m_start_controls, kind);
    for (auto kind : layout.end)
        add_window_button(m_end_controls, kind);
    gtk_widget_set_visible(m_start_controls, layout.start.empty() ? FALSE : TRUE);
    name_buttons(m_language);
    m_room_changed(controls_rule());
}

void TitleBar::add_window_button(GtkWidget* controls, WindowButton kind)
{
    GtkWidget* button = gtk_button_new();
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon_for(kind, false), GTK_ICON_SIZE_MENU));
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_focus_on_click(button, FALSE);
    g_object_set_data(G_OBJECT(button), "duzoza-window-button", GINT_TO_POINTER(static_cast<int>(kind)));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer self) {
                         auto which = static_cast<WindowButton>(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "duzoza-window-button")));
                         static_cast<TitleBar*>(self)->on_window_button(which);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(box_of(controls)), button, FALSE, FALSE, 0);
    gtk_widget_show_all(button);
    m_window_buttons.push_back(button);
    m_window_button_kinds.push_back(kind);
}

void TitleBar::name_buttons(Language language)
{
    m_language = language;
    const bool maximized = m_window.is_maximized();
    for (std::size_t i = 0; i < m_window_buttons.size(); ++i) {
        const auto kind = m_window_button_kinds[i];
        if (GtkWidget* image = gtk_button_get_image(GTK_BUTTON(m_window_buttons[i])); GTK_IS_IMAGE(image))
            gtk_image_set_from_icon_name(GTK_IMAGE(image), icon_for(kind, maximized), GTK_ICON_SIZE_MENU);
        ShellText name = kind == WindowButton::Minimize ? ShellText::Minimize
                         : kind == WindowButton::Close  ? ShellText::Close
                         : maximized                    ? ShellText::Restore
                                                        : ShellText::Maximize;
        set_accessible_name(m_window_buttons[i], shell_text(m_language, name));
    }
    if (m_menu_button != nullptr) {
        auto name = shell_text(m_language, ShellText::MainMenu);
        gtk_widget_set_tooltip_text(m_menu_button, name.c_str());
        set_accessible_name(m_menu_button, name);
    }
}

void TitleBar::set_dark(bool dark)
{
    for (GtkWidget* controls : {m_start_controls, m_end_controls}) {
        if (controls == nullptr)
            continue;
        GtkStyleContext* context = gtk_widget_get_style_context(box_of(controls));
        if (dark) {
            gtk_style_context_add_class(context, "dark");
        } else {
            gtk_style_context_remove_class(context, "dark");
        }
    }
}

void TitleBar::on_window_button(WindowButton button)
{
    switch (button) {
    case WindowButton::Minimize: m_window.minimize(); return;
    case WindowButton::Maximize: m_window.toggle_maximized(); return;
    case WindowButton::Close: m_window.close(); return;
    }
}

void TitleBar::on_press(GdkEventButton* event)
{
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_2BUTTON_PRESS) {
        m_window.toggle_maximized();
    } else if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
        m_window.arm_move(PointerPress{true, event->button, event->x_root, event->y_root, event->time});
    } else if (event->button == GDK_BUTTON_SECONDARY && event->type == GDK_BUTTON_PRESS) {
        m_window.show_window_menu(event);
    }
}

// The room the controls take, as the page's style rule.
std::string TitleBar::controls_rule() const
{
    auto natural_width = [](GtkWidget* controls) {
        if (controls == nullptr || !gtk_widget_get_visible(controls))
            return 0;
        int natural = 0;
        gtk_widget_get_preferred_width(controls, nullptr, &natural);
        return natural;
    };
    return window_controls_rule(natural_width(m_start_controls), natural_width(m_end_controls));
}

Json TitleBar::describe() const
{
    Json controls = Json::object();
    controls["menu"] = m_window.on_screen(m_menu_button);
    for (std::size_t i = 0; i < m_window_buttons.size(); ++i) {
        const char* name = m_window_button_kinds[i] == WindowButton::Minimize   ? "minimize"
                           : m_window_button_kinds[i] == WindowButton::Maximize ? "maximize"
                                                                                : "close";
        controls[name] = m_window.on_screen(m_window_buttons[i]);
    }
    return controls;
}

} // namespace duzoza::shell::detail
