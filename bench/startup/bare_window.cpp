// The baseline for the start-up benchmark: one GTK window, one web view, a
// blank page from a custom scheme, nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "first_frame.hpp"

// Answers every request on the bare scheme with the same fixed blank page, whatever its path; the
// stream wraps the static array without copying it, and no destroy function is given because the
// array lives for the whole run.
static void Serve(WebKitURISchemeRequest* req, gpointer) {
  static const char kPage[] = "<!doctype html><html><head><title>bare</title></head><body></body></html>";
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(req, s, std::strlen(kPage), "text/html");
  g_object_unref(s);
}

static void Activate(GtkApplication* app, gpointer) {
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "bare", Serve, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "bare");
  GtkWidget* win = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(win), 1440, 900);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  gtk_container_add(GTK_CONTAINER(win), view);
  miravel::gtk::ReportFirstFrameIfAsked(WEBKIT_WEB_VIEW(view));
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
}

int main(int, char** argv) {
  // NON_UNIQUE lets each run start its own instance instead of handing activation to one already
  // running.
  GtkApplication* app = gtk_application_new("org.example.BareWindow", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(Activate), nullptr);
  // Only the program name is passed on, so no command-line argument reaches GApplication as an
  // option or file.
  char* args[] = {argv[0], nullptr};
  const int rc = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return rc;
}
