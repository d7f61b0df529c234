/*
 * Declares the web view wrapper that the main window embeds, which is also the EventEmitter
 * through which the core sends events to the page. WebKit and GLib reach it through static
 * callbacks that get the instance as self and forward to members. The view, its web context and
 * its content manager are held as raw pointers.
 */
#pragma once
// The main window's web view: the app scheme, the script bridge and the
// navigation guard. Only this view gets the bridge and the scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "../core/command_dispatcher.hpp"
#include "../core/event_emitter.hpp"
#include "../core/fetched_routes.hpp"
#include "../core/xdg_paths.hpp"
#include "asset_cache.hpp"
#include "request_log.hpp"

namespace miravel::gtk {

class MainView : public EventEmitter {
 public:
  MainView(const AppPaths& paths, const CommandRegistry& registry, FetchedRoutes& routes,
           bool automation);
  ~MainView() override;

  GtkWidget* Widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* View() const { return view_; }
  void LoadEntry();

  void Emit(const std::string& event, const nlohmann::json& payload) override;

 private:
  // These are static so they fit the C callback signatures, and the instance travels in the
  // gpointer self.
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, gpointer self);
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self);

  void ServeScheme(WebKitURISchemeRequest* request);
  void ServeFetched(WebKitURISchemeRequest* request, const char* path);
  static gboolean OnSweepRoutes(gpointer self);

  bool automation_;
  std::string token_;
  std::string csp_;
  AssetCache assets_;
  RequestLog request_log_;
  // Held by reference, so the FetchedRoutes passed to the constructor must outlive this view.
  FetchedRoutes& routes_;
  // A GLib source id, 0 while none is attached.
  guint sweep_ = 0;
  CommandDispatcher dispatcher_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace miravel::gtk
