#pragma once
// The four clipboard commands over a platform clipboard. They run on the
// worker pool: the platform side hops to its own thread for clipboard access,
// and encoding and decoding happen here, off the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_registry.hpp"
#include "fetched_routes.hpp"

namespace miravel {

struct ClipImage {
  unsigned width = 0;
  unsigned height = 0;
  std::string png;  // the image as a PNG file
};

// Every call blocks until the platform answered. A false answer means the
// clipboard could not be used; `error` then says why.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // nullopt in `text` when the clipboard holds no text.
  virtual bool ReadText(std::optional<std::string>& text, std::string& error) = 0;
  virtual bool WriteText(const std::string& text, std::string& error) = 0;
  // An image on the clipboard, encoded as PNG; nullopt when there is none.
  virtual bool ReadImage(std::optional<ClipImage>& image, std::string& error) = 0;
  // Local paths of copied files, in clipboard order.
  virtual bool ReadFilePaths(std::vector<std::string>& paths, std::string& error) = 0;
  // Decodes an image file (any format the codec reads) and puts it on the clipboard.
  virtual bool WriteImage(const std::string& file_bytes, std::string& error) = 0;
};

// `access` is looked up per call; a missing clipboard answers an error. Pictures read
// from the clipboard are answered as routes kept in `routes`:
// {width, height, mime, size, route} for an image, {name, mime, size, route} for a file.
void RegisterClipboardCommands(CommandRegistry& registry, std::function<ClipboardAccess*()> access,
                               FetchedRoutes& routes);

}  // namespace miravel
