/*
 * Runs the page as a plain web server: a libsoup server on IPv4 loopback answers every path from
 * the embedded asset table until SIGINT or SIGTERM ends the main loop. One ServeState lives on
 * RunServe's stack and is shared with every request through the handler's user data. It holds the
 * asset cache, the policy header and the fallback log. Handle accepts only GET and HEAD and
 * resolves the path, logging any fallback to index.html. It sends the stored Brotli bytes to
 * clients that accept br, and the cache's decoded bytes to all others.
 */
#include "serve.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>

#include "../core/app_info.hpp"
#include "../core/csp.hpp"
#include "asset_cache.hpp"
#include "request_log.hpp"

namespace miravel::gtk {

namespace {

struct ServeState {
  AssetCache cache{BuiltinAssets()};
  std::string csp = ContentSecurityPolicy();
  RequestLog log;
};

// soup_header_contains matches a whole token in the comma list, so "gzip, br" matches but "brotli"
// does not.
bool AcceptsBrotli(SoupServerMessage* msg) {
  const char* ae = soup_message_headers_get_list(soup_server_message_get_request_headers(msg),
                                                 "Accept-Encoding");
  return ae && soup_header_contains(ae, "br");
}

void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* st = static_cast<ServeState*>(data);
  const char* method = soup_server_message_get_method(msg);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // These headers are set before the method check, so the 405 and 404 answers carry the policy and
  // nosniff too.
  soup_message_headers_replace(headers, "Content-Security-Policy", st->csp.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_message_headers_replace(headers, "Allow", "GET, HEAD");
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // Resolve may substitute index.html for an unknown path and flags that with fallback, and a null
  // asset leaves only a 404.
  const ResolvedAsset r = st->cache.Table().Resolve(path);
  if (!r.asset) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  if (r.fallback) st->log.Fallback(path);
  // The page entry must never be cached across versions; the rest is versioned by "?v=".
  soup_message_headers_replace(headers, "Cache-Control",
                               r.asset->path == AssetTable::kIndex ? "no-cache" : "max-age=3600");
  // The body differs by Accept-Encoding, so caches must key on that header.
  soup_message_headers_append(headers, "Vary", "Accept-Encoding");
  const std::string mime(r.asset->mime);
  if (AcceptsBrotli(msg)) {
    soup_message_headers_replace(headers, "Content-Encoding", "br");
    // SOUP_MEMORY_STATIC takes no copy, so the asset bytes must stay valid until the response has
    // been sent.
    soup_server_message_set_response(msg, mime.c_str(), SOUP_MEMORY_STATIC,
                                     reinterpret_cast<const char*>(r.asset->data), r.asset->size);
  } else {
    // Clients without br get decoded bytes from the cache, which is asked by the raw request path,
    // and a missing buffer turns into a 500.
    AssetCache::Answer a = st->cache.Get(path);
    if (!a.bytes) {
      soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
      return;
    }
    gsize n = 0;
    const void* p = g_bytes_get_data(a.bytes, &n);
    // No copy is made here either, so the cache must keep these bytes alive after the handler
    // returns.
    soup_server_message_set_response(msg, mime.c_str(), SOUP_MEMORY_STATIC,
                                     static_cast<const char*>(p), n);
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

gboolean Quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int RunServe(const Options& options) {
  ServeState state;
  // A port of 0 in the options means kServePort.
  const int port = options.port ? options.port : kServePort;
  SoupServer* server = soup_server_new("server-header", "Miravel", nullptr);
  // A null path registers the handler for every path. The state outlives the server because
  // RunServe disconnects the server before returning.
  soup_server_add_handler(server, nullptr, Handle, &state, nullptr);
  GError* err = nullptr;
  // The server listens on IPv4 loopback only, so other machines and ::1 get no answer.
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, static_cast<guint16>(port));
  const gboolean ok =
      soup_server_listen(server, addr, static_cast<SoupServerListenOptions>(0), &err);
  g_object_unref(addr);
  g_object_unref(lo);
  if (!ok) {
    std::fprintf(stderr, "[qvu] cannot listen on 127.0.0.1:%d: %s\n", port,
                 err ? err->message : "unknown error");
    g_clear_error(&err);
    g_object_unref(server);
    return 1;
  }
  std::printf("[qvu] web build: open http://127.0.0.1:%d/ in a browser (Ctrl+C stops)\n", port);
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Both signals quit the loop instead of ending the process, so the disconnect and unrefs below
  // still run.
  g_unix_signal_add(SIGINT, Quit, loop);
  g_unix_signal_add(SIGTERM, Quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  soup_server_disconnect(server);
  g_object_unref(server);
  return 0;
}

}  // namespace miravel::gtk
