/*
 * Gives worker-pool callers access to the GTK clipboard by hopping to the main thread. OnMain
 * posts a start function there and blocks on a shared Pending until the GTK callback finishes it
 * or the wait times out. The asynchronous GTK requests carry a heap-allocated shared_ptr copy as
 * user data, and the callback adopts and frees it, so the Pending outlives a caller that gave up.
 * PNG encoding, image decoding and URI-to-path conversion happen on the calling thread, outside
 * the main loop.
 */
#include "gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "../core/clipboard_files.hpp"
#include "main_poster.hpp"

namespace miravel::gtk {

namespace {

constexpr const char* kNoClipboard = "无法打开系统剪贴板";
constexpr const char* kTimedOut = "系统剪贴板没有应答";
// Longer than GTK's own wait for a selection owner, so its answer (or its giving up) comes first.
constexpr auto kWait = std::chrono::seconds(15);

// Carries one answer from the main thread to the waiting caller. done guards against spurious
// wakeups, and value and error are read only after done is set under the mutex.
template <class T>
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  T value{};
  std::string error;

  void Finish(T v, std::string err = {}) {
    std::lock_guard<std::mutex> lock(mu);
    value = std::move(v);
    error = std::move(err);
    done = true;
    cv.notify_all();
  }
};

// Runs `start` on the main thread with the clipboard; `start` calls back with the answer.
template <class T>
bool OnMain(std::function<void(GtkClipboard*, std::shared_ptr<Pending<T>>)> start, T& out,
            std::string& error) {
  // On the main thread the wait would block the very loop that must deliver the answer, so the
  // call is refused at once.
  if (g_main_context_is_owner(g_main_context_default())) {
    error = "clipboard access must not block the main thread";
    return false;
  }
  // Shared ownership lets the posted job and the GTK callback finish the Pending even after a
  // timed-out caller has returned.
  auto p = std::make_shared<Pending<T>>();
  PostToMain([p, start] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!cb) {
      p->Finish(T{}, kNoClipboard);
      return;
    }
    start(cb, p);
  });
  std::unique_lock<std::mutex> lock(p->mu);
  // On timeout the caller leaves with the timeout message; a late Finish writes into the
  // still-owned Pending and nothing reads it.
  if (!p->cv.wait_for(lock, kWait, [&] { return p->done; })) {
    error = kTimedOut;
    return false;
  }
  // An error from Finish wins over any value, and out is left untouched.
  if (!p->error.empty()) {
    error = p->error;
    return false;
  }
  out = std::move(p->value);
  return true;
}

using PixbufRef = std::shared_ptr<GdkPixbuf>;
// Wraps one pixbuf reference so it is released with g_object_unref when the last PixbufRef goes.
PixbufRef Adopt(GdkPixbuf* p) {
  return PixbufRef(p, [](GdkPixbuf* x) {
    if (x) g_object_unref(x);
  });
}

}  // namespace

bool GtkClipboardAccess::ReadText(std::optional<std::string>& text, std::string& error) {
  using Answer = std::optional<std::string>;
  return OnMain<Answer>(
      [](GtkClipboard* cb, std::shared_ptr<Pending<Answer>> p) {
        // GTK takes only a raw pointer as user data, so a shared_ptr copy goes on the heap and the
        // callback's unique_ptr deletes it.
        auto* heap = new std::shared_ptr<Pending<Answer>>(std::move(p));
        gtk_clipboard_request_text(
            cb,
            [](GtkClipboard*, const gchar* t, gpointer data) {
              // A null text from GTK means no text on the clipboard and is answered as nullopt,
              // not as an error.
              std::unique_ptr<std::shared_ptr<Pending<Answer>>> p(
                  static_cast<std::shared_ptr<Pending<Answer>>*>(data));
              (*p)->Finish(t ? Answer(std::string(t)) : std::nullopt);
            },
            heap);
      },
      text, error);
}

bool GtkClipboardAccess::WriteText(const std::string& text, std::string& error) {
  bool ok = false;
  return OnMain<bool>(
      [text](GtkClipboard* cb, std::shared_ptr<Pending<bool>> p) {
        gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
        // Setting the text is synchronous here, so the Pending finishes at once with true.
        p->Finish(true);
      },
      ok, error);
}

bool GtkClipboardAccess::ReadImage(std::optional<ClipImage>& image, std::string& error) {
  PixbufRef pix;
  const bool ok = OnMain<PixbufRef>(
      [](GtkClipboard* cb, std::shared_ptr<Pending<PixbufRef>> p) {
        auto* heap = new std::shared_ptr<Pending<PixbufRef>>(std::move(p));
        gtk_clipboard_request_image(
            cb,
            [](GtkClipboard*, GdkPixbuf* px, gpointer data) {
              // The pixbuf stays GTK's, so a reference is taken before adopting it.
              std::unique_ptr<std::shared_ptr<Pending<PixbufRef>>> p(
                  static_cast<std::shared_ptr<Pending<PixbufRef>>*>(data));
              (*p)->Finish(px ? Adopt(GDK_PIXBUF(g_object_ref(px))) : PixbufRef());
            },
            heap);
      },
      pix, error);
  if (!ok) return false;
  image.reset();
  // An empty image on the clipboard counts as success, with image left empty.
  if (!pix) return true;
  // Encoding happens here, on the calling (pool) thread.
  const int w = gdk_pixbuf_get_width(pix.get());
  const int h = gdk_pixbuf_get_height(pix.get());
  if (w <= 0 || h <= 0) return true;
  // The least byte count the pixels need: every row but the last at the full rowstride, plus the
  // used bytes of the last row. E.g. w=10, h=4, 4 channels and a rowstride of 40 need 40*3+40 =
  // 160.
  const gsize need = static_cast<gsize>(gdk_pixbuf_get_rowstride(pix.get())) * (h - 1) +
                     static_cast<gsize>(w) * gdk_pixbuf_get_n_channels(pix.get());
  if (gdk_pixbuf_get_byte_length(pix.get()) < need) {
    error = "剪贴板图片像素数据不完整";
    return false;
  }
  // A pixbuf without alpha gets an alpha channel added before PNG encoding; that copy is adopted,
  // so it is released with rgba.
  PixbufRef rgba = gdk_pixbuf_get_has_alpha(pix.get())
                       ? pix
                       : Adopt(gdk_pixbuf_add_alpha(pix.get(), FALSE, 0, 0, 0));
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  // A failed alpha copy and a failed encode both answer with GLib's message when one is given, or
  // a fixed text otherwise.
  if (!rgba || !gdk_pixbuf_save_to_buffer(rgba.get(), &buf, &len, "png", &err, nullptr)) {
    error = err ? err->message : "PNG encoding failed";
    if (err) g_error_free(err);
    return false;
  }
  image = ClipImage{static_cast<unsigned>(w), static_cast<unsigned>(h), std::string(buf, len)};
  g_free(buf);
  return true;
}

bool GtkClipboardAccess::ReadFilePaths(std::vector<std::string>& paths, std::string& error) {
  std::vector<std::string> uris;
  const bool ok = OnMain<std::vector<std::string>>(
      [](GtkClipboard* cb, std::shared_ptr<Pending<std::vector<std::string>>> p) {
        auto* heap = new std::shared_ptr<Pending<std::vector<std::string>>>(std::move(p));
        gtk_clipboard_request_uris(
            cb,
            [](GtkClipboard*, gchar** list, gpointer data) {
              std::unique_ptr<std::shared_ptr<Pending<std::vector<std::string>>>> p(
                  static_cast<std::shared_ptr<Pending<std::vector<std::string>>>*>(data));
              std::vector<std::string> out;
              // A null list yields an empty vector, so a clipboard with no URIs is a success with
              // no paths.
              for (gchar** u = list; u && *u; ++u) out.emplace_back(*u);
              (*p)->Finish(std::move(out));
            },
            heap);
      },
      uris, error);
  if (!ok) return false;
  paths.clear();
  // URIs that PathFromFileUri does not turn into a path are dropped without an error.
  for (const auto& u : uris)
    if (auto path = PathFromFileUri(u)) paths.push_back(*path);
  return true;
}

bool GtkClipboardAccess::WriteImage(const std::string& file_bytes, std::string& error) {
  // Decoding happens here, on the calling (pool) thread.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  const bool fed = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(file_bytes.data()), file_bytes.size(), &err);
  // Close always runs so the loader finishes. When the write failed, its error is already in err,
  // so close gets no error slot.
  const bool closed = gdk_pixbuf_loader_close(loader, fed ? &err : nullptr);
  GdkPixbuf* got = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so a reference is taken before the loader is released.
  PixbufRef pix = got ? Adopt(GDK_PIXBUF(g_object_ref(got))) : PixbufRef();
  g_object_unref(loader);
  if (!pix) {
    error = err ? err->message : "图片无法解码";
    if (err) g_error_free(err);
    return false;
  }
  // A loader may yield a pixbuf and still report an error; that error is freed here as well.
  if (err) g_error_free(err);
  bool done = false;
  return OnMain<bool>(
      [pix](GtkClipboard* cb, std::shared_ptr<Pending<bool>> p) {
        gtk_clipboard_set_image(cb, pix.get());
        p->Finish(true);
      },
      done, error);
}

}  // namespace miravel::gtk
