/*
 * Owns the web view that shows the app page and wires it to the host. A custom scheme serves
 * embedded assets and fetched routes with security headers. A script message handler turns
 * token-checked bridge calls into dispatcher calls whose results reply to the page, and Emit posts
 * event scripts to the main thread. Navigation is held to the app origin, plus about:blank in
 * automation mode, where each driver session is given this same view. Destruction stops the
 * dispatcher before the WebKit objects are released, since running commands may still emit through
 * the view.
 */
#include "main_view.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../core/app_info.hpp"
#include "../core/bridge_protocol.hpp"
#include "../core/build_version.hpp"
#include "../core/compositing.hpp"
#include "../core/csp.hpp"
#include "first_frame.hpp"
#include "main_poster.hpp"

namespace miravel::gtk {

namespace {

// Passes only URIs that start with the app origin followed by a slash, so a longer origin that
// merely begins with the same text does not match; null is refused.
bool IsAppUri(const char* uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Lists each renderD node under /dev/dri with its kernel driver name, read from the sysfs driver
// link, and whether this process may read and write it. A node whose link cannot be read keeps an
// empty driver name.
std::vector<RenderNode> ListRenderNodes() {
  std::vector<RenderNode> nodes;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return nodes;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    RenderNode n;
    const std::string link = std::string("/sys/class/drm/") + name + "/device/driver";
    if (gchar* target = g_file_read_link(link.c_str(), nullptr)) {
      gchar* base = g_path_get_basename(target);
      n.driver = base;
      g_free(base);
      g_free(target);
    }
    n.usable = access((std::string("/dev/dri/") + name).c_str(), R_OK | W_OK) == 0;
    nodes.push_back(std::move(n));
  }
  g_dir_close(dir);
  return nodes;
}

// Every refusal reaches WebKit as a not-found I/O error, whatever the message text is.
void FinishError(WebKitURISchemeRequest* request, const char* message) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Test rigs only (automation mode): the https certificate of the fake services, issued by a test
// authority, is accepted for the loopback names. The shipped build never trusts it.
void TrustTestCertificate(WebKitWebContext* context) {
  const char* file = std::getenv("MIRAVEL_TEST_TLS_CERT");
  // An unset or empty variable leaves WebKit's certificate handling as it is.
  if (!file || !*file) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
  if (!cert) {
    std::fprintf(stderr, "miravel: test certificate not loaded: %s\n", error->message);
    g_error_free(error);
    return;
  }
  for (const char* host : {"127.0.0.1", "localhost"})
    webkit_web_context_allow_tls_certificate_for_host(context, cert, host);
  g_object_unref(cert);
}

}  // namespace

// Order matters here. The context is built first so the scheme, its security flags and the
// automation hooks are in place before the view is created with it. The bridge script goes into
// the top frame at document start, so the token is set before the page's own scripts run.
MainView::MainView(const AppPaths& paths, const CommandRegistry& registry, FetchedRoutes& routes,
                   bool automation)
    : automation_(automation),
      token_(NewBridgeToken()),
      csp_(ContentSecurityPolicy()),
      assets_(BuiltinAssets()),
      routes_(routes),
      dispatcher_(registry, PostToMain) {
  // Routes the page never read are let go even when no new ones come to push them out.
  sweep_ = g_timeout_add_seconds(10, OnSweepRoutes, this);
  // The folder for the view's data is made owner-only (0700) before WebKit writes to it.
  g_mkdir_with_parents(paths.webview_data_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", paths.webview_data_dir.c_str(), "base-cache-directory",
      paths.webview_cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // Marking the scheme secure and CORS-enabled lets the page treat it like https and make requests
  // to it.
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), OnSchemeRequest,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    // Each new driver session is pointed at this view by OnAutomationStarted.
    g_signal_connect(context_, "automation-started", G_CALLBACK(OnAutomationStarted), this);
    TrustTestCertificate(context_);
  }

  content_ = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandler);
  // Registered with reply, so OnMessage can answer a call later, once an async command finishes.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(OnMessage), this);
  WebKitUserScript* script =
      webkit_user_script_new(BridgeUserScript(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                   "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // Sinks the floating reference so the view holds its own, balanced by the unref in the
  // destructor.
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (automation_) {
    // A driver that ends its session closes the window, so the program ends with it and a
    // restarted copy does not hand over to a left-over one. Pages never close the real window.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                       if (gtk_widget_is_toplevel(top)) gtk_widget_destroy(top);
                     }),
                     nullptr);
  }
  // Developer tools and the echo of console messages to stdout are on only in automation mode.
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation_);
  // Scripts get no clipboard access of their own: the page reads it on a user
  // gesture or through host commands, so injected script cannot skim it.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Hardware acceleration is switched off only when ChooseCompositing, given the environment and
  // the render nodes, answers kOff; otherwise WebKit's default stays.
  if (ChooseCompositing([](const char* n) { return std::getenv(n); }, ListRenderNodes()) ==
      Compositing::kOff) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  ReportFirstFrameIfAsked(view_);
}

MainView::~MainView() {
  // Running commands may still emit through this view: let them finish while it is whole.
  dispatcher_.Stop();
  // The sweep timer holds a raw pointer to this view, so it is removed before the view goes.
  if (sweep_) g_source_remove(sweep_);
  // Released in reverse order of creation: view, then content manager, then context.
  if (view_) g_object_unref(view_);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

void MainView::LoadEntry() { webkit_web_view_load_uri(view_, std::string(kEntryUrl).c_str()); }

void MainView::Emit(const std::string& event, const nlohmann::json& payload) {
  // The script is built on the calling thread, which may be a pool thread; only its evaluation is
  // posted to the main thread.
  std::string script = EventDeliveryScript(token_, event, payload);
  PostToMain([this, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void MainView::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<MainView*>(self)->ServeScheme(request);
}

void MainView::ServeScheme(WebKitURISchemeRequest* request) {
  // The scheme belongs to the main view; any other requester gets nothing.
  if (webkit_uri_scheme_request_get_web_view(request) != view_) {
    FinishError(request, "not available");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only URIs under the app origin are served; any other host on the scheme gets not found.
  if (!IsAppUri(uri)) {
    FinishError(request, "not found");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method counts as GET; any other method is refused.
  if (method && std::strcmp(method, "GET") != 0) {
    FinishError(request, "method not allowed");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Paths under the fetched prefix go to the routes that commands filled, not to the embedded
  // assets.
  if (path && g_str_has_prefix(path, std::string(kFetchedPathPrefix).c_str())) {
    ServeFetched(request, path);
    return;
  }
  // A null path is looked up as "/". The table may answer with a fallback file, which is logged
  // with the path that was asked for.
  AssetCache::Answer a = assets_.Get(path ? path : "/");
  if (!a.bytes) {
    FinishError(request, "asset unreadable");
    return;
  }
  if (a.fallback) request_log_.Fallback(path);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(a.bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(a.bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, a.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every served file carries the policy, its MIME type and nosniff, so the browser uses the given
  // type rather than guessing one.
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "Content-Type", a.mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean MainView::OnSweepRoutes(gpointer self) {
  // Runs every 10 seconds on the main loop; G_SOURCE_CONTINUE keeps the timer until the destructor
  // removes it.
  static_cast<MainView*>(self)->routes_.DropExpired();
  return G_SOURCE_CONTINUE;
}

void MainView::ServeFetched(WebKitURISchemeRequest* request, const char* path) {
  // When Take hands back bytes they are served with 200; otherwise the answer is an empty
  // text/plain body with 404.
  std::optional<FetchedBytes> kept = routes_.Take(path);
  GBytes* bytes = nullptr;
  if (kept) {
    // The string moves to the heap and the GBytes free function deletes it, so the data lives as
    // long as WebKit reads the stream.
    auto* owned = new std::string(std::move(kept->bytes));
    bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
  } else {
    bytes = g_bytes_new_static("", 0);
  }
  const std::string type = kept ? kept->type : std::string("text/plain");
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // Unknown, used and expired routes look the same: not found.
  webkit_uri_scheme_response_set_status(response, kept ? 200 : 404, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // no-store keeps the fetched bytes out of the view's cache.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  // This drops only the local reference; the stream keeps the bytes alive until WebKit is done
  // with them.
  g_bytes_unref(bytes);
}

gboolean MainView::OnMessage(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
  auto* me = static_cast<MainView*>(self);
  char* text = jsc_value_to_json(value, 0);
  // A value that cannot become JSON is read as null, and parsing with exceptions off turns bad
  // text into a discarded value, so ParseBridgeMessage gets it instead of a throw.
  const json message = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  auto call = ParseBridgeMessage(message, me->token_);
  // A call without the right token or shape is answered with an error at once and never
  // dispatched.
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, "bridge: 调用未被授权");
    return TRUE;
  }
  // The reply and the JS context are referenced because the dispatcher may answer later; the
  // result callback drops both references after replying.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  me->dispatcher_.Dispatch(call->cmd, call->args, [reply, js](const CommandResult& r) {
    if (r.ok) {
      // Invalid UTF-8 in a result is replaced instead of throwing, so a reply always goes back.
      const std::string s = r.value.dump(-1, ' ', false, json::error_handler_t::replace);
      JSCValue* v = jsc_value_new_from_json(js, s.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, r.error.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

gboolean MainView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* me = static_cast<MainView*>(self);
  // Requests to open a new window are always ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A driver opens its session on about:blank before the test loads the app.
  if (IsAppUri(uri) || (me->automation_ && uri && std::strcmp(uri, "about:blank") == 0)) {
    return FALSE;
  }
  // A refused navigation is logged to stderr with its URI, then ignored.
  std::fprintf(stderr, "[qvu] navigation refused: %s\n", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* MainView::OnAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  // Every driver session gets the main view instead of a new one, so tests drive the real page.
  return static_cast<MainView*>(self)->view_;
}

void MainView::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
  // The driver sees the product name as the application name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateView), self);
}

}  // namespace miravel::gtk
