// The web view of a window: the injected page API, commands from the page, events to it and
// window dragging from marked elements.
//
// Only the top frame of our own pages reaches the application. Three things see to it: the
// pages are served with a policy that refuses frames (wkg.scheme.cpp); no document outside our
// origin is loaded into a view at all, which also stops the inline (srcdoc) frames that such a
// policy lets through; and every message must carry the key that only the page API of the top
// frame holds, so a frame that exists all the same cannot post a command of its own.

#include "shell/gtk/gtk.impl.hpp"

#include "core/error.hpp"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kv::gtk {

namespace {

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const noexcept { if (r) webkit_script_message_reply_unref(r); }
};
struct UserScriptUnref {
    void operator()(WebKitUserScript* s) const noexcept { if (s) webkit_user_script_unref(s); }
};

bool from_our_origin(WebKitWebView* view) { return is_our_page(webkit_web_view_get_uri(view)); }

// Sends one answer back to the page's promise as the text {"ok": value} or {"err": text}. First
// thread. The envelope is written around the value rather than built as a document of its own, so
// that a large answer (the cards' pictures) is not copied once more; and the text goes to the
// engine with its length, which takes pure ASCII (most of such an answer) without a detour through
// UTF-16.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, const CommandAnswer& answer) {
    std::string text = answer.ok ? "{\"ok\":" : "{\"err\":";
    text += dump_compact(answer.value);
    text += '}';
    GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(js, bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GtkApp::Impl& app = *w->app;
    auto js = ref(jsc_value_get_context(message));
    webkit_script_message_reply_ref(reply);  // a boxed type, released by ReplyUnref

    // The sink may run on any thread; the reply goes out on the first thread.
    Responder responder([&app, js = std::shared_ptr<JSCContext>(js.release(), GObjectUnref{}),
                         reply = std::shared_ptr<WebKitScriptMessageReply>(reply, ReplyUnref{})](
                            CommandAnswer answer) {
        auto send = [js, reply, answer = std::move(answer)] { send_reply(reply.get(), js.get(), answer); };
        if (app.self->on_main_thread()) send();
        else app.self->post_to_main(std::move(send));
    });

    // Only the page API in the top frame of our own pages may call commands.
    std::optional<json> call;
    if (from_our_origin(w->view) && jsc_value_is_string(message)) {
        GCharPtr text(jsc_value_to_string(message));
        std::optional<json> envelope = parse_json(text.get());
        if (envelope && envelope->is_object() && envelope->contains("key") && (*envelope)["key"].is_string() &&
            is_page_key((*envelope)["key"].get_ref<const std::string&>(), w->page_key) && envelope->contains("call"))
            call = std::move((*envelope)["call"]);
    }
    if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
        responder.reject("invalid command invocation");
        return TRUE;
    }
    Invocation inv;
    inv.command = (*call)["cmd"].get<std::string>();
    if (call->contains("args")) inv.args = std::move((*call)["args"]);
    inv.window = w->label;
    inv.app = app.self;
    inv.responder = std::move(responder);
    deliver_invocation(app.setup.context.command_windows, app.setup.commands, std::move(inv));
    return TRUE;
}

// (The signal of a handler without reply still hands over a result wrapper in this API.)
void on_drag(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!from_our_origin(w->view) || !jsc_value_is_string(message)) return;
    if (GCharPtr key(jsc_value_to_string(message)); !key || !is_page_key(key.get(), w->page_key)) return;
    ++w->drag_requests;
    if (!w->last_press) return;
    const auto p = *w->last_press;
    w->last_press.reset();
    gtk_window_begin_move_drag(GTK_WINDOW(w->window.get()), p.button, static_cast<int>(p.x_root),
                               static_cast<int>(p.y_root), p.time);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (ev->type == GDK_BUTTON_PRESS)
        w->last_press = NativeWindow::Press{static_cast<int>(ev->button), ev->x_root, ev->y_root, ev->time};
    return FALSE;  // the page sees the press as usual
}

// Refuses to load any document that is not one of our pages, in the view and in every frame
// of it (a frame's navigation is decided here too, and a srcdoc or data: frame is not of our
// origin). The pages open outside addresses through a command, never in the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (is_our_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->page_loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->page_loaded = true;
    if (w->app->on_page_loaded) w->app->on_page_loaded(w->label);
}

}  // namespace

bool is_our_page(const char* uri) { return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0; }

WebKitWebView* make_webview(GtkApp::Impl& app, NativeWindow& w) {
    w.content.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* ucm = w.content.get();

    // The page API exists only in the top frame of pages of our own origin, from before their
    // first script runs.
    w.page_key = new_page_key();
    const char* allow[] = {"kestrova://*/*", nullptr};
    const std::string source = bridge_script(w.page_key);
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
        nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());

    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kInvokeChannel, nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, kDragChannel);
    g_signal_connect(ucm, "script-message-with-reply-received::kv", G_CALLBACK(on_invoke), &w);
    g_signal_connect(ucm, "script-message-received::kvdrag", G_CALLBACK(on_drag), &w);

    WebKitWebView* view = nullptr;
    {
#if defined(__SANITIZE_ADDRESS__)
        // WebKitGTK keeps a few objects it makes while constructing a view (a cycle among them)
        // after the view is finalized. The leak checker leaves out what this one call allocates
        // and nothing else; the view's own instance comes from GLib's slice allocator, which the
        // checker never sees one by one anyway.
        __lsan::ScopedDisabler kept_by_webkit;
#endif
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(),
                                            "user-content-manager", ucm, nullptr));
    }
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    return view;
}

void disable_webview_autofill(WebKitWebView* /*view*/) {
    // WebKitGTK offers no form autofill and never saves passwords on its own, so there is nothing
    // to switch off. The hook stays so every new web view passes through one place should a later
    // engine version add such a feature.
}

}  // namespace kv::gtk

namespace kv {

void GtkApp::Impl::send_event(gtk::NativeWindow& w, std::string_view event, const json& payload) {
    // JSON is valid script syntax, so the name and payload go in as literals.
    const std::string script = "window.kestrova&&window.kestrova.__emit(" +
                               json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) +
                               "," + payload.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kv
