// The web view of a window: the injected page API, commands from the page, events to it and
// window dragging from marked elements.

#include "shell/gtk/gtk.impl.hpp"

#include "core/error.hpp"

#include <cstring>

namespace kv::gtk {

namespace {

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const noexcept { if (r) webkit_script_message_reply_unref(r); }
};
struct UserScriptUnref {
    void operator()(WebKitUserScript* s) const noexcept { if (s) webkit_user_script_unref(s); }
};

bool from_our_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

// Sends one answer back to the page's promise. First thread.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, const CommandAnswer& answer) {
    const json envelope = answer.ok ? json{{"ok", answer.value}} : json{{"err", answer.value}};
    const std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_string(js, text.c_str()));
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

    // Only our own pages may call commands: a page of any other origin that this view might show
    // never reaches the application.
    std::optional<json> call;
    if (from_our_origin(w->view) && jsc_value_is_string(message)) {
        GCharPtr text(jsc_value_to_string(message));
        call = parse_json(text.get());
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

void on_drag(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (!from_our_origin(w->view)) return;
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->page_loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->page_loaded = true;
    if (w->app->on_page_loaded) w->app->on_page_loaded(w->label);
}

}  // namespace

WebKitWebView* make_webview(GtkApp::Impl& app, NativeWindow& w) {
    w.content.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* ucm = w.content.get();

    // The page API exists only in pages of our own origin, from before their first script runs.
    const char* allow[] = {"kestrova://*/*", nullptr};
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(webkit_user_script_new(
        bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
        nullptr));
    webkit_user_content_manager_add_script(ucm, script.get());

    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kInvokeChannel, nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, kDragChannel);
    g_signal_connect(ucm, "script-message-with-reply-received::kv", G_CALLBACK(on_invoke), &w);
    g_signal_connect(ucm, "script-message-received::kvdrag", G_CALLBACK(on_drag), &w);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(),
                                              "user-content-manager", ucm, nullptr));
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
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
