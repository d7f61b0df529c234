#pragma once
// Service keys of the page, by path: kept in the system keyring when one
// answers, else in a file only the user can read. Values never reach a log
// line or an error text.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "command_registry.hpp"

namespace miravel {

// What a backend call came to: done (with the value for a get), or failed
// because no keyring answers (the caller may fall back), or failed otherwise.
struct SecretOutcome {
  enum class Kind { Ok, Unavailable, Failed } kind = Kind::Ok;
  std::optional<std::string> value;  // get only: absent when nothing is stored
  std::string error;                 // never contains a secret value

  static SecretOutcome Done(std::optional<std::string> v = std::nullopt) {
    return {Kind::Ok, std::move(v), {}};
  }
  static SecretOutcome NoService(std::string e) {
    return {Kind::Unavailable, std::nullopt, std::move(e)};
  }
  static SecretOutcome Error(std::string e) { return {Kind::Failed, std::nullopt, std::move(e)}; }
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual SecretOutcome Get(const std::string& path) = 0;
  virtual SecretOutcome Set(const std::string& path, const std::string& value) = 0;
  virtual SecretOutcome Delete(const std::string& path) = 0;
};

// A JSON object of path → value in one file, mode 0600, replaced atomically
// (temporary file, fsync, rename, folder fsync).
class FileSecretStore : public SecretBackend {
 public:
  explicit FileSecretStore(std::string file) : file_(std::move(file)) {}
  SecretOutcome Get(const std::string& path) override;
  SecretOutcome Set(const std::string& path, const std::string& value) override;
  SecretOutcome Delete(const std::string& path) override;
  const std::string& File() const { return file_; }

 private:
  std::mutex mu_;
  std::string file_;
};

// Paths are short printable names chosen by the page ("providers/<id>/keys/<id>").
bool ValidSecretPath(const std::string& path);
inline constexpr std::size_t kMaxSecretBytes = 16 * 1024;

// The keyring first; once it is found missing, the file for the rest of the
// run. A key stored in the file in an earlier run without a keyring is still
// found, and moves to the keyring the next time it is written.
class SecretVault {
 public:
  using Notice = std::function<void(const std::string& line)>;
  SecretVault(std::unique_ptr<SecretBackend> keyring, std::unique_ptr<FileSecretStore> file,
              Notice notice);

  struct Answer {
    bool ok = true;
    std::optional<std::string> value;
    std::string store;  // "keyring" or "file"
    std::string error;
  };
  Answer Get(const std::string& path);
  Answer Set(const std::string& path, const std::string& value);
  Answer Delete(const std::string& path);

 private:
  bool UseFile();
  void FallBack(const std::string& why);

  std::unique_ptr<SecretBackend> keyring_;
  std::unique_ptr<FileSecretStore> file_;
  Notice notice_;
  std::mutex mu_;
  bool file_mode_ = false;
};

// secret_get {path} → {value|null, store}; secret_set {path, value} → {store};
// secret_delete {path} → {store}. All run on the worker pool.
void RegisterSecretCommands(CommandRegistry& registry, std::shared_ptr<SecretVault> vault);

}  // namespace miravel
