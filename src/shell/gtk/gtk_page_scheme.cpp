#include "shell/gtk/gtk_page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/page_origin.hpp"

namespace {

struct SchemeData {
    std::span<const PageFile> pages;
};

void finish(WebKitURISchemeRequest* request, GBytes* bytes, unsigned status, const char* mime_type) {
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type);
    // The content type above steers the web view; pages reading the
    // response's headers (fetch) see only what is set here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime_type);
    soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
    std::string text = "Not found: " + std::string(uri) + "\n";
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    finish(request, bytes, 404, "text/plain");
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& pages = static_cast<SchemeData*>(data)->pages;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view address = uri;
    std::string prefix = std::string(page_origin) + "/";
    if (!address.starts_with(prefix)) return finish_not_found(request, uri);

    const PageFile* file = find_page_file(pages, address.substr(prefix.size() - 1));
    if (!file) return finish_not_found(request, uri);

    auto bytes = decompress_page_file(*file);
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes).value());
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); },
                                              owned);
    finish(request, body, 200, std::string(mime_type_for(file->path)).c_str());
    g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::span<const PageFile> pages) {
    const std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new SchemeData{pages},
                                           [](gpointer d) { delete static_cast<SchemeData*>(d); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}
