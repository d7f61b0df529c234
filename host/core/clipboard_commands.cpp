#include "clipboard_commands.hpp"

#include "clipboard_files.hpp"

namespace miravel {

namespace {

constexpr const char* kNoClipboard = "无法打开系统剪贴板";

}  // namespace

void RegisterClipboardCommands(CommandRegistry& registry,
                               std::function<ClipboardAccess*()> access) {
  registry.Register({"clipboard_read_text", CommandKind::Async, {}, [access](const Args&) {
                       ClipboardAccess* c = access();
                       if (!c) return CommandResult::Error(kNoClipboard);
                       std::optional<std::string> text;
                       std::string error;
                       if (!c->ReadText(text, error)) return CommandResult::Error(error);
                       return CommandResult::Value(text.value_or(""));
                     }});
  registry.Register({"clipboard_write_text",
                     CommandKind::Async,
                     {{"text", ArgType::String}},
                     [access](const Args& a) {
                       ClipboardAccess* c = access();
                       if (!c) return CommandResult::Error(kNoClipboard);
                       std::string error;
                       if (!c->WriteText(a.String("text"), error))
                         return CommandResult::Error(error);
                       return CommandResult::Value(nullptr);
                     }});
  registry.Register({"clipboard_read_image", CommandKind::Async, {}, [access](const Args&) {
                       ClipboardAccess* c = access();
                       if (!c) return CommandResult::Error(kNoClipboard);
                       std::optional<ClipImage> image;
                       std::string error;
                       if (!c->ReadImage(image, error)) return CommandResult::Error(error);
                       // An image on the clipboard always wins over copied files.
                       if (image && image->width > 0 && image->height > 0) {
                         return CommandResult::Value({{"width", image->width},
                                                      {"height", image->height},
                                                      {"pngBase64", Base64Encode(image->png)}});
                       }
                       std::vector<std::string> paths;
                       if (!c->ReadFilePaths(paths, error)) return CommandResult::Error(error);
                       ClipFileAnswer file = ReadCopiedImageFile(paths);
                       if (!file.ok) return CommandResult::Error(file.error);
                       return CommandResult::Value(std::move(file.value));
                     }});
  registry.Register({"clipboard_write_image",
                     CommandKind::Async,
                     {{"pngBase64", ArgType::String}},
                     [access](const Args& a) {
                       ClipboardAccess* c = access();
                       if (!c) return CommandResult::Error(kNoClipboard);
                       std::string error;
                       auto bytes = Base64Decode(a.String("pngBase64"), error);
                       if (!bytes) return CommandResult::Error(error);
                       if (!c->WriteImage(*bytes, error)) return CommandResult::Error(error);
                       return CommandResult::Value(nullptr);
                     }});
}

}  // namespace miravel
