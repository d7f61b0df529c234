/*
 * Keeps the page's service keys by path, preferring a keyring backend and falling back to a JSON
 * file. FileSecretStore rereads the whole file under its mutex on each call and rewrites it
 * through a temporary file and a rename. SecretVault tries the keyring first; the first time the
 * keyring reports Unavailable, it switches to the file for the rest of the run and sends one
 * notice. RegisterSecretCommands checks paths and value sizes before any backend is touched.
 */
#include "secret_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace miravel {

namespace {

std::string Parent(const std::string& file) {
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

bool MakeDirs(const std::string& dir) {
  // Empty and root end the recursion. An existing path counts only if it is a directory.
  if (dir.empty() || dir == "/") return true;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeDirs(Parent(dir))) return false;
  // EEXIST is accepted because the folder may appear between the stat and the mkdir.
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    // EINTR retries the write. A zero-length write counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the whole map; a missing file is an empty map, an unreadable one an error.
std::optional<json> ReadMap(const std::string& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A missing file reads as an empty object, so the first Set creates it. Other open failures
    // are errors.
    if (errno == ENOENT || access(file.c_str(), F_OK) != 0) return json::object();
    error = "cannot read the key file";
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // Parsing runs without exceptions. Bad JSON, or a top level that is not an object, is reported
  // as damaged and the file is left untouched.
  json j = json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the key file is damaged";
    return std::nullopt;
  }
  return j;
}

bool WriteMap(const std::string& file, const json& map, std::string& error) {
  const std::string dir = Parent(file);
  if (!MakeDirs(dir)) {
    error = "cannot create the configuration folder";
    return false;
  }
  // The pid suffix keeps two processes from writing the same temporary file.
  const std::string tmp = file + ".tmp-" + std::to_string(getpid());
  // O_NOFOLLOW makes open fail if a symbolic link sits at the temporary name.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot write the key file";
    return false;
  }
  // The mode given to open() is masked by the umask; make sure of 0600 itself.
  const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, map.dump()) && fsync(fd) == 0;
  close(fd);
  // Only a fully written and synced file replaces the old one. On any failure the temporary file
  // is removed and the previous map stays in place.
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    error = "cannot write the key file";
    return false;
  }
  // Syncing the folder makes the rename durable. A failure here is ignored, since the new file is
  // already in place.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace

bool ValidSecretPath(const std::string& path) {
  // Only 1 to 512 printable ASCII characters are allowed. Spaces, control bytes and any non-ASCII
  // byte are refused.
  if (path.empty() || path.size() > 512) return false;
  for (unsigned char c : path)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

SecretOutcome FileSecretStore::Get(const std::string& path) {
  std::lock_guard lock(mu_);
  std::string error;
  auto map = ReadMap(file_, error);
  if (!map) return SecretOutcome::Error(error);
  auto it = map->find(path);
  // A missing path, or a value that is not a string, is answered as nothing stored, not as an
  // error.
  if (it == map->end() || !it->is_string()) return SecretOutcome::Done();
  return SecretOutcome::Done(it->get<std::string>());
}

SecretOutcome FileSecretStore::Set(const std::string& path, const std::string& value) {
  std::lock_guard lock(mu_);
  std::string error;
  auto map = ReadMap(file_, error);
  if (!map) return SecretOutcome::Error(error);
  (*map)[path] = value;
  if (!WriteMap(file_, *map, error)) return SecretOutcome::Error(error);
  return SecretOutcome::Done();
}

SecretOutcome FileSecretStore::Delete(const std::string& path) {
  std::lock_guard lock(mu_);
  // With no file there is nothing to delete, and no file is created.
  if (access(file_.c_str(), F_OK) != 0) return SecretOutcome::Done();
  std::string error;
  auto map = ReadMap(file_, error);
  if (!map) return SecretOutcome::Error(error);
  // Deleting an absent path does not rewrite the file.
  if (map->erase(path) == 0) return SecretOutcome::Done();
  if (!WriteMap(file_, *map, error)) return SecretOutcome::Error(error);
  return SecretOutcome::Done();
}

SecretVault::SecretVault(std::unique_ptr<SecretBackend> keyring,
                         std::unique_ptr<FileSecretStore> file, Notice notice)
    : keyring_(std::move(keyring)), file_(std::move(file)), notice_(std::move(notice)) {
  // Without a keyring backend the vault starts in file mode, so FallBack never sends a notice.
  if (!keyring_) file_mode_ = true;
}

bool SecretVault::UseFile() {
  std::lock_guard lock(mu_);
  return file_mode_;
}

void SecretVault::FallBack(const std::string& why) {
  {
    std::lock_guard lock(mu_);
    // Only the first caller switches and reports. Later calls return at once, so the notice
    // appears at most once per run.
    if (file_mode_) return;
    file_mode_ = true;
  }
  if (notice_)
    notice_("no Secret Service answered (" + why + "); service keys are kept in " + file_->File() +
            " (mode 0600)");
}

namespace {

SecretVault::Answer FromOutcome(const SecretOutcome& o, const char* store) {
  SecretVault::Answer a;
  a.ok = o.kind == SecretOutcome::Kind::Ok;
  a.value = o.value;
  a.store = store;
  a.error = o.error;
  return a;
}

}  // namespace

SecretVault::Answer SecretVault::Get(const std::string& path) {
  if (!UseFile()) {
    SecretOutcome o = keyring_->Get(path);
    // A keyring value wins. A Failed keyring answer is returned without trying the file. Only
    // Unavailable falls through to the file.
    if (o.kind == SecretOutcome::Kind::Ok && o.value) return FromOutcome(o, "keyring");
    if (o.kind == SecretOutcome::Kind::Failed) return FromOutcome(o, "keyring");
    if (o.kind == SecretOutcome::Kind::Ok) {
      // Written by an earlier run that had no keyring.
      SecretOutcome f = file_->Get(path);
      // The file is consulted when the keyring has nothing. A file error is hidden behind the
      // keyring's empty answer, and either way the store is reported as keyring.
      return FromOutcome(f.kind == SecretOutcome::Kind::Ok ? f : o, "keyring");
    }
    FallBack(o.error);
  }
  return FromOutcome(file_->Get(path), "file");
}

SecretVault::Answer SecretVault::Set(const std::string& path, const std::string& value) {
  if (!UseFile()) {
    SecretOutcome o = keyring_->Set(path, value);
    if (o.kind == SecretOutcome::Kind::Ok) {
      // Removing the file copy completes the move into the keyring. The result of that delete is
      // ignored.
      file_->Delete(path);
      return FromOutcome(o, "keyring");
    }
    if (o.kind == SecretOutcome::Kind::Failed) return FromOutcome(o, "keyring");
    FallBack(o.error);
  }
  return FromOutcome(file_->Set(path, value), "file");
}

SecretVault::Answer SecretVault::Delete(const std::string& path) {
  if (!UseFile()) {
    SecretOutcome o = keyring_->Delete(path);
    if (o.kind == SecretOutcome::Kind::Failed) return FromOutcome(o, "keyring");
    if (o.kind == SecretOutcome::Kind::Ok) {
      SecretOutcome f = file_->Delete(path);
      // The answer reflects the file step, so a file error is reported even after the keyring
      // delete succeeded.
      return FromOutcome(f, "keyring");
    }
    FallBack(o.error);
  }
  return FromOutcome(file_->Delete(path), "file");
}

void RegisterSecretCommands(CommandRegistry& registry, std::shared_ptr<SecretVault> vault) {
  const auto answer = [](const SecretVault::Answer& a, bool with_value) {
    // The error carries only the backend's error text, never a value.
    if (!a.ok) return CommandResult::Error("密钥存储失败：" + a.error);
    json v = {{"store", a.store}};
    // A get with nothing stored answers with a value of null.
    if (with_value) v["value"] = a.value ? json(*a.value) : json(nullptr);
    return CommandResult::Value(v);
  };
  const auto bad_path = [] { return CommandResult::Error("密钥路径无效"); };
  registry.Register({"secret_get",
                     CommandKind::Async,
                     {{"path", ArgType::String}},
                     [vault, answer, bad_path](const Args& a) {
                       const std::string path = a.String("path");
                       if (!ValidSecretPath(path)) return bad_path();
                       return answer(vault->Get(path), true);
                     }});
  registry.Register({"secret_set",
                     CommandKind::Async,
                     {{"path", ArgType::String}, {"value", ArgType::String}},
                     [vault, answer, bad_path](const Args& a) {
                       const std::string path = a.String("path");
                       if (!ValidSecretPath(path)) return bad_path();
                       const std::string value = a.String("value");
                       // A value over 16384 bytes is refused before any store is touched.
                       if (value.size() > kMaxSecretBytes) return CommandResult::Error("密钥过长");
                       // An empty key is no key: keep none rather than an empty entry.
                       if (value.empty()) return answer(vault->Delete(path), false);
                       return answer(vault->Set(path, value), false);
                     }});
  registry.Register({"secret_delete",
                     CommandKind::Async,
                     {{"path", ArgType::String}},
                     [vault, answer, bad_path](const Args& a) {
                       const std::string path = a.String("path");
                       if (!ValidSecretPath(path)) return bad_path();
                       return answer(vault->Delete(path), false);
                     }});
}

}  // namespace miravel
