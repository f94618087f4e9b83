// Pages come from the compiled-in asset table through our own URI scheme, by exact path.

#include "shell/gtk/gtk.impl.hpp"

#include "core/error.hpp"

#include <string>

namespace kv::gtk {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetTable*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> body;
    std::string problem = "not found";
    try {
        if (assets && path) body = assets->load(path);
    } catch (const std::exception& e) {
        problem = error_text(e);
    }
    if (!body) {
        GErrorPtr err(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", path ? path : "", problem.c_str()));
        webkit_uri_scheme_request_finish_error(request, err.get());
        return;
    }
    const std::string_view type = content_type_for(path);
    // Text is UTF-8 throughout; saying so keeps pages without a charset declaration right.
    std::string content_type(type);
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
        content_type += "; charset=utf-8";
    const gsize size = body->size();
    GBytesPtr bytes(g_bytes_new(body->data(), size));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // Our pages refuse frames (the policy travels with every response; documents apply it).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve, const_cast<AssetTable*>(assets), nullptr);
    // A secure origin of its own, like a page served over TLS.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace kv::gtk
