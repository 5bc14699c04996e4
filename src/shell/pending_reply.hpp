// One reply to one page message.
// Internal to the shell library.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/interface_thread.hpp"
#include "util/handles.hpp"

namespace duzoza::shell::detail {

// ---------------------------------------------------------------------------
// One reply to one page message. The WebKit reply object and the script
// context may only be touched on the interface thread, and are released
// there too; workers hand their answer over with run_on_interface_thread.

class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~PendingReply()
    {
        // A call that never got an answer still must release the page's
        // promise; an empty rejection is better than a leak.
        if (m_reply != nullptr) {
            webkit_script_message_reply_return_error_message(m_reply, "no reply");
            webkit_script_message_reply_unref(m_reply);
        }
        g_object_unref(m_context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Interface thread only. The first answer wins; later ones are dropped.
    void send(const std::string& envelope)
    {
        if (m_reply == nullptr)
            return;
        GObjectPtr<JSCValue> value(jsc_value_new_string(m_context, envelope.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
        webkit_script_message_reply_unref(m_reply);
        m_reply = nullptr;
    }

    // Any thread.
    static void send_from_any_thread(std::shared_ptr<PendingReply> pending, std::string envelope)
    {
        struct Job {
            std::shared_ptr<PendingReply> pending;
            std::string envelope;
        };
        auto* job = new Job{std::move(pending), std::move(envelope)};
        run_on_interface_thread(
            [](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                job->pending->send(job->envelope);
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

using PendingPtr = std::shared_ptr<PendingReply>;

// The last reference may be dropped on a worker (the dispatcher's copy of the
// reply function); the WebKit objects inside are then released on the
// interface thread all the same.
inline PendingPtr make_pending(WebKitScriptMessageReply* reply, JSCContext* context)
{
    return PendingPtr(new PendingReply(reply, context), [](PendingReply* pending) {
        run_on_interface_thread(
            [](gpointer data) -> gboolean {
                delete static_cast<PendingReply*>(data);
                return G_SOURCE_REMOVE;
            },
            pending);
    });
}

} // namespace duzoza::shell::detail
