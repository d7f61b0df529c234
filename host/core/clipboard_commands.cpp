/*
 * Registers four async clipboard commands that reach the platform only through ClipboardAccess.
 * Each body asks access() for the clipboard on every call and answers a fixed error text when
 * there is none; platform failures pass their own error text through. Pictures are not sent
 * inline: their bytes are kept in routes, and the page gets a route with the metadata.
 */
#include "clipboard_commands.hpp"

#include "clipboard_files.hpp"

namespace miravel {

namespace {

constexpr const char* kNoClipboard = "无法打开系统剪贴板";
constexpr const char* kNoRoom = "剪贴板图片太大，无法交给页面";

}  // namespace

// routes is captured by reference, so it has to outlive the registry's commands; access is copied
// into each lambda.
void RegisterClipboardCommands(CommandRegistry& registry, std::function<ClipboardAccess*()> access,
                               FetchedRoutes& routes) {
  registry.Register({"clipboard_read_text", CommandKind::Async, {}, [access](const Args&) {
                       ClipboardAccess* c = access();
                       if (!c) return CommandResult::Error(kNoClipboard);
                       std::optional<std::string> text;
                       std::string error;
                       if (!c->ReadText(text, error)) return CommandResult::Error(error);
                       // A clipboard without text answers an empty string, not null.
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
  registry.Register(
      {"clipboard_read_image", CommandKind::Async, {}, [access, &routes](const Args&) {
         ClipboardAccess* c = access();
         if (!c) return CommandResult::Error(kNoClipboard);
         std::optional<ClipImage> image;
         std::string error;
         if (!c->ReadImage(image, error)) return CommandResult::Error(error);
         // An image on the clipboard always wins over copied files.
         if (image && image->width > 0 && image->height > 0) {
           // The size is taken before the PNG bytes are moved into routes.
           const std::size_t size = image->png.size();
           auto route = routes.Keep("image/png", std::move(image->png));
           // Keep answers no route when it cannot take the bytes; the page then gets the room
           // error instead of the image.
           if (!route) return CommandResult::Error(kNoRoom);
           return CommandResult::Value({{"width", image->width},
                                        {"height", image->height},
                                        {"mime", "image/png"},
                                        {"size", size},
                                        {"route", *route}});
         }
         // Without a usable image, the first copied file that is a picture is read; when no such
         // file exists, the answer is null.
         std::vector<std::string> paths;
         if (!c->ReadFilePaths(paths, error)) return CommandResult::Error(error);
         ClipFileAnswer file = ReadCopiedImageFile(paths);
         if (!file.ok) return CommandResult::Error(file.error);
         if (file.value.is_null()) return CommandResult::Value(nullptr);
         // The file's sniffed MIME type goes with its bytes, and the route is added to its {name,
         // mime, size} answer.
         auto route = routes.Keep(file.value["mime"], std::move(file.bytes));
         if (!route) return CommandResult::Error(kNoRoom);
         file.value["route"] = *route;
         return CommandResult::Value(std::move(file.value));
       }});
  registry.Register({"clipboard_write_image",
                     CommandKind::Async,
                     {{"pngBase64", ArgType::String}},
                     [access](const Args& a) {
                       ClipboardAccess* c = access();
                       if (!c) return CommandResult::Error(kNoClipboard);
                       std::string error;
                       // The PNG arrives as Base64 text; a decode error stops the call before the
                       // clipboard is touched.
                       auto bytes = Base64Decode(a.String("pngBase64"), error);
                       if (!bytes) return CommandResult::Error(error);
                       if (!c->WriteImage(*bytes, error)) return CommandResult::Error(error);
                       return CommandResult::Value(nullptr);
                     }});
}

}  // namespace miravel
