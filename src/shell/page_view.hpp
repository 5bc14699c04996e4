// The web view that shows the interface: its web context with the data and
// cache folders, the custom scheme that serves the compiled-in page
// (shell/asset_server.hpp), the navigation policy that keeps it on its own
// origin, the user scripts and style sheets the shell adds to the page, and
// automation for the end-to-end driver. What the page sends is handed on
// through `Events`. Internal to the shell library.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/page_appearance.hpp"
#include "shell/shell_access.hpp"
#include "util/handles.hpp"
#include "util/json.hpp"

namespace duzoza::shell::detail {

class PageView {
public:
    struct Events {
        // A call on the bridge channel, with its reply.
        std::function<void(JSCValue* value, WebKitScriptMessageReply* reply)> message;
        // A report of the shell's watching script, from the own origin only.
        std::function<void(const PageAppearance& page)> appearance;
        // A file field of the page opens a chooser; the handler answers the
        // request.
        std::function<void(WebKitFileChooserRequest* request)> file_chooser;
        // The page asked to close its window.
        std::function<void()> close;
    };

    // `context` must outlive the view.
    PageView(const AppContext& context, Automation automation, bool devtools, Events events);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // The web context and the view, without loading anything.
    void create();
    // Starts loading the interface.
    void load();

    // Null before create() and once the window took the view with it.
    WebKitWebView* view() const
    {
        return m_view;
    }
    GtkWidget* widget() const
    {
        return GTK_WIDGET(m_view);
    }
    void forget_view()
    {
        m_view = nullptr;
    }
    // Whether the view still shows the application's own origin.
    bool shows_own_origin() const;
    bool inspector_enabled() const;

    // The page's style sheet for the room the title bar's controls take;
    // the sheets are replaced only when it changes.
    void set_controls_rule(const std::string& rule);
    const std::string& controls_rule() const
    {
        return m_controls_rule;
    }

    // Sends `name` with `payload` to the page's listeners.
    void emit_event(std::string_view name, const Json& payload);
    void run_editing_command(const char* command);

private:
    void create_web_context();
    void allow_automation();
    GObjectPtr<WebKitUserContentManager> create_content();
    void add_page_watch(WebKitUserContentManager* content);
    void add_paint_probe(WebKitUserContentManager* content);
    void connect_view_signals();
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);

    const AppContext& m_context;
    Automation m_automation;
    bool m_devtools;
    Events m_events;
    GObjectPtr<WebKitWebContext> m_web_context;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr; // the view holds it
    std::string m_font_rule;
    std::string m_controls_rule;
};

} // namespace duzoza::shell::detail
