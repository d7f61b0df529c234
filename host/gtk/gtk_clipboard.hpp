#pragma once
// The system clipboard through GTK. GTK's clipboard lives on the main thread:
// each call hops there and waits for the answer, so callers must run off it
// (the clipboard commands run on the worker pool).
#include "../core/clipboard_commands.hpp"

namespace miravel::gtk {

class GtkClipboardAccess : public ClipboardAccess {
 public:
  bool ReadText(std::optional<std::string>& text, std::string& error) override;
  bool WriteText(const std::string& text, std::string& error) override;
  bool ReadImage(std::optional<ClipImage>& image, std::string& error) override;
  bool ReadFilePaths(std::vector<std::string>& paths, std::string& error) override;
  bool WriteImage(const std::string& file_bytes, std::string& error) override;
};

}  // namespace miravel::gtk
