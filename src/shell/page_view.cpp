#include "shell/page_view.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "records/versions.hpp"
#include "shell/app_origin.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/desktop_font.hpp"
#include "shell/environment.hpp"
#include "shell/paint_probe.hpp"
#include "util/fs.hpp"

namespace duzoza::shell::detail {
namespace {

// The family of the desktop's interface font: GTK's "gtk-font-name", which
// the desktop's settings service sets ("Cantarell 11", "Noto Sans, 10"). The
// page's stack names it first and falls back to sans-serif. CSS "system-ui"
// would be fontconfig's own guess instead, Cantarell first whatever the
// desktop uses; where that family is not installed, every size and weight
// of text cost the web process a failed look-up of about two milliseconds
// before its first frame. The name is not checked against the installed
// fonts: fontconfig's first query in this process costs more than that.
std::string desktop_font_family()
{
    gchar* setting = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &setting, nullptr);
    GCharPtr name(setting);
    if (name == nullptr)
        return {};
    PangoFontDescription* description = pango_font_description_from_string(name.get());
    const char* families = pango_font_description_get_family(description);
    // A list ("Noto Sans,Sans") names its first choice first.
    std::string family = families != nullptr ? families : "";
    pango_font_description_free(description);
    return family.substr(0, family.find(','));
}

void add_user_style_sheet(WebKitUserContentManager* content, const std::string& rule)
{
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(rule.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
}

} // namespace

PageView::PageView(const AppContext& context, Automation automation, bool devtools, Events events)
    : m_context(context), m_automation(automation), m_devtools(devtools), m_events(std::move(events))
{
}

void PageView::create()
{
    create_web_context();
    GObjectPtr<WebKitUserContentManager> content = create_content();

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), m_devtools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);

    m_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), "user-content-manager", content.get(), "settings",
        settings.get(), "is-controlled-by-automation", m_automation == Automation::On ? TRUE : FALSE, nullptr));
    connect_view_signals();
}

void PageView::load()
{
    webkit_web_view_load_uri(m_view, m_context.window.url.c_str());
}

void PageView::create_web_context()
{
    auto data = (app_data_dir() / "webview").string();
    auto cache = (cache_dir() / m_context.identifier / "webview").string();
    // Persistent storage: the page keeps its preferences, journal and teams
    // in local storage, which must survive restarts.
    GObjectPtr<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr)));
    m_web_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));

    webkit_web_context_register_uri_scheme(m_web_context.get(), app_scheme, &PageView::on_scheme_request, this,
                                           nullptr);
    // Secure and CORS-enabled, or the page gets an opaque origin: no
    // persistent local storage, no crypto.randomUUID, no clipboard.
    auto* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    auto tags = desktop_languages();
    if (!tags.empty()) {
        std::vector<const char*> list;
        for (const auto& tag : tags)
            list.push_back(tag.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(m_web_context.get(), list.data());
    }

    // The driver of the end-to-end tests connects only when the program was
    // started for it; an ordinary run never accepts a remote controller.
    if (m_automation == Automation::On)
        allow_automation();
}

void PageView::allow_automation()
{
    webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
    g_signal_connect(m_web_context.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         auto* page = static_cast<PageView*>(self);
                         auto* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "duzoza-agents");
                         // The context was checked to hold a semantic version.
                         if (auto version = parse_semver(page->m_context.version)) {
                             webkit_application_info_set_version(info, version->major, version->minor, version->patch);
                         }
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                              return static_cast<PageView*>(data)->m_view;
                                          }),
                                          page);
                     }),
                     this);
}

void PageView::on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    auto* page = static_cast<PageView*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_own_origin(uri)) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown host"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_request(path != nullptr ? path : "/", page->m_context.serve);
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);

    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        // The page never leaves its origin: a link, a script or a file
        // dropped on the window must not replace the interface with
        // something that could then post to the bridge.
        if (uri == nullptr || !is_own_origin(uri)) {
            log().warn("shell: refused navigation away from the interface to {}", uri != nullptr ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // No second window, ever; external addresses go through the opener.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default: return FALSE;
    }
}

// What the shell adds to every load of the page: the bridge's channel, the
// desktop font, its own watch over the page and, for the start-up
// benchmark, the paint probe.
GObjectPtr<WebKitUserContentManager> PageView::create_content()
{
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::duzoza",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<PageView*>(self)->m_events.message(value, reply);
                         return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_channel, nullptr);

    if (auto rule = desktop_font_rule(desktop_font_family())) {
        m_font_rule = *rule;
        add_user_style_sheet(content.get(), *rule);
    }
    add_page_watch(content.get());
    m_content = content.get();
    if (paint_probe_requested())
        add_paint_probe(content.get());
    return content;
}

// The shell's watch over the page's language and theme runs in a script
// world of its own: the page can neither see the script nor post on its
// channel, and the script sees the page's document only.
void PageView::add_page_watch(WebKitUserContentManager* content)
{
    g_signal_connect(content, (std::string("script-message-received::") + page_watch_channel).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                         auto* page = static_cast<PageView*>(self);
                         if (!page->shows_own_origin())
                             return;
                         GCharPtr text(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
                         if (auto appearance = parse_page_appearance(text != nullptr ? text.get() : ""))
                             page->m_events.appearance(*appearance);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, page_watch_channel, page_watch_world);
    const std::string watch_script(page_watch_script());
    WebKitUserScript* watch =
        webkit_user_script_new_for_world(watch_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, page_watch_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
}

// The start-up benchmark's paint probe, only when the benchmark asks for
// it: the page gains nothing but a channel whose messages are printed.
void PageView::add_paint_probe(WebKitUserContentManager* content)
{
    g_signal_connect(content, (std::string("script-message-received::") + paint_probe_channel).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                         GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                         std::printf("paint-probe: %s\n", text.get());
                         std::fflush(stdout);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, paint_probe_channel);
    WebKitUserScript* script = webkit_user_script_new(paint_probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void PageView::connect_view_signals()
{
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&PageView::on_decide_policy), this);
    g_signal_connect(m_view, "run-file-chooser",
                     G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) -> gboolean {
                         static_cast<PageView*>(self)->m_events.file_chooser(request);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    g_signal_connect(m_view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<PageView*>(self)->m_events.close(); }),
                     this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                         log().warn("shell: the web process ended (reason {})", static_cast<int>(reason));
                     }),
                     nullptr);
}

bool PageView::shows_own_origin() const
{
    const char* uri = m_view != nullptr ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri != nullptr && is_own_origin(uri);
}

bool PageView::inspector_enabled() const
{
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(m_view)) != FALSE;
}

// The page's style sheets from the shell: the desktop font and the room
// the controls take. Replaced whole when a width changes; the web view
// applies the new sheets to the page that is showing.
void PageView::set_controls_rule(const std::string& rule)
{
    if (m_content == nullptr || rule == m_controls_rule)
        return;
    m_controls_rule = rule;
    webkit_user_content_manager_remove_all_style_sheets(m_content);
    for (const std::string* sheet : {&m_font_rule, &m_controls_rule}) {
        if (!sheet->empty())
            add_user_style_sheet(m_content, *sheet);
    }
}

void PageView::emit_event(std::string_view name, const Json& payload)
{
    if (m_view == nullptr)
        return;
    auto script = event_script(name, payload);
    // A failure to deliver is ignored: the page may not be loaded yet.
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageView::run_editing_command(const char* command)
{
    webkit_web_view_execute_editing_command(m_view, command);
}

} // namespace duzoza::shell::detail
