/*
 * Tests for secret storage. FileSecretStore keeps secrets in a JSON file, SecretVault prefers a
 * keyring backend and falls back to the file, and RegisterSecretCommands exposes the vault as
 * commands. TempDir gives each test a fresh directory and removes it afterwards. FakeKeyring
 * either serves a map or answers NoService to every call, and it counts calls through a pointer,
 * so tests can see which store answered, how often the keyring was asked and what reached the
 * file.
 */
#include "secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace miravel;

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qvu-secret-XXXXXX";
    // mkdtemp rewrites the X's in place, so the template must be a writable array.
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

std::string Slurp(const std::string& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A keyring that is there (a map) or answers that no service runs.
struct FakeKeyring : SecretBackend {
  // Points at the test's locals, so the test can still inspect them after the vault takes
  // ownership of the backend.
  std::map<std::string, std::string>* items;
  bool absent;
  int* calls;
  FakeKeyring(std::map<std::string, std::string>* i, bool a, int* c)
      : items(i), absent(a), calls(c) {}
  SecretOutcome Get(const std::string& p) override {
    ++*calls;
    if (absent) return SecretOutcome::NoService("no service");
    auto it = items->find(p);
    // A missing entry is Done with no value, unlike NoService.
    return it == items->end() ? SecretOutcome::Done() : SecretOutcome::Done(it->second);
  }
  SecretOutcome Set(const std::string& p, const std::string& v) override {
    ++*calls;
    if (absent) return SecretOutcome::NoService("no service");
    (*items)[p] = v;
    return SecretOutcome::Done();
  }
  SecretOutcome Delete(const std::string& p) override {
    ++*calls;
    if (absent) return SecretOutcome::NoService("no service");
    items->erase(p);
    return SecretOutcome::Done();
  }
};

}  // namespace

TEST(SecretStore, FileIsOnlyUserReadableAndRoundTrips) {
  TempDir dir;
  const std::string file = dir.path + "/cfg/secrets.json";
  // A zero umask makes sure the 0600 comes from the store, not from the process mask.
  const mode_t old = umask(0);
  FileSecretStore store(file);
  ASSERT_EQ(store.Set("providers/a/keys/b", "sk-1").kind, SecretOutcome::Kind::Ok);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.Get("providers/a/keys/b").value.value_or(""), "sk-1");
  EXPECT_FALSE(store.Get("other").value.has_value());
  ASSERT_EQ(store.Delete("providers/a/keys/b").kind, SecretOutcome::Kind::Ok);
  EXPECT_FALSE(store.Get("providers/a/keys/b").value.has_value());
  // No temporary file is left next to it.
  int entries = 0;
  // Only secrets.json remains, so any temporary file used while writing is gone; the cfg directory
  // was also created by the store.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path + "/cfg")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(SecretStore, DamagedFileIsAnErrorNotAnEmptyStore) {
  TempDir dir;
  const std::string file = dir.path + "/secrets.json";
  // An unparseable file makes both Get and Set fail, and the file is left as it was.
  std::ofstream(file) << "{not json";
  FileSecretStore store(file);
  EXPECT_EQ(store.Get("a").kind, SecretOutcome::Kind::Failed);
  EXPECT_EQ(store.Set("a", "v").kind, SecretOutcome::Kind::Failed);
  EXPECT_EQ(Slurp(file), "{not json");
}

TEST(SecretVault, UsesTheKeyringAndKeepsNothingInTheFile) {
  TempDir dir;
  std::map<std::string, std::string> items;
  int calls = 0;
  int notices = 0;
  SecretVault vault(std::make_unique<FakeKeyring>(&items, false, &calls),
                    std::make_unique<FileSecretStore>(dir.path + "/secrets.json"),
                    [&](const std::string&) { ++notices; });
  EXPECT_EQ(vault.Set("k", "sk-secret").store, "keyring");
  EXPECT_EQ(items["k"], "sk-secret");
  EXPECT_EQ(vault.Get("k").value.value_or(""), "sk-secret");
  // When the keyring works, the file is never created.
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/secrets.json"));
  vault.Delete("k");
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(notices, 0);
}

TEST(SecretVault, FallsBackToTheFileOnceAndSaysSoOnce) {
  TempDir dir;
  std::map<std::string, std::string> items;
  int calls = 0;
  std::vector<std::string> notices;
  SecretVault vault(std::make_unique<FakeKeyring>(&items, true, &calls),
                    std::make_unique<FileSecretStore>(dir.path + "/secrets.json"),
                    [&](const std::string& l) { notices.push_back(l); });
  auto a = vault.Set("k", "sk-secret-value");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.store, "file");
  EXPECT_EQ(vault.Get("k").value.value_or(""), "sk-secret-value");
  EXPECT_EQ(vault.Set("k2", "v2").store, "file");
  // The first Set got NoService, and from then on the vault went straight to the file. The single
  // notice mentions 0600 and never the secret value.
  EXPECT_EQ(calls, 1);  // the keyring is not asked again in this run
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("0600"), std::string::npos);
  EXPECT_EQ(notices[0].find("sk-secret-value"), std::string::npos);
  vault.Delete("k");
  EXPECT_FALSE(vault.Get("k").value.has_value());
}

TEST(SecretVault, KeyFromARunWithoutKeyringIsFoundAndMovesOnWrite) {
  TempDir dir;
  const std::string file = dir.path + "/secrets.json";
  FileSecretStore(file).Set("k", "old-value");
  std::map<std::string, std::string> items;
  int calls = 0;
  SecretVault vault(std::make_unique<FakeKeyring>(&items, false, &calls),
                    std::make_unique<FileSecretStore>(file), nullptr);
  EXPECT_EQ(vault.Get("k").value.value_or(""), "old-value");
  vault.Set("k", "new-value");
  EXPECT_EQ(items["k"], "new-value");
  // Neither "old-value" nor "new-value" remains in the file.
  EXPECT_EQ(Slurp(file).find("value"), std::string::npos);
}

TEST(SecretCommands, CheckPathsAndAnswerWithTheStore) {
  TempDir dir;
  CommandRegistry reg;
  RegisterSecretCommands(
      reg, std::make_shared<SecretVault>(
               nullptr, std::make_unique<FileSecretStore>(dir.path + "/s.json"), nullptr));
  // Empty, space, tab and non-ASCII paths are refused.
  for (const char* bad : {"", "has space", "tab\there", "\xe4\xbd\xa0"}) {
    auto r = reg.Invoke("secret_get", {{"path", bad}});
    EXPECT_FALSE(r.ok) << bad;
  }
  EXPECT_EQ(reg.Invoke("secret_set", {{"path", "a/b"}, {"value", "v1"}}).value,
            json({{"store", "file"}}));
  EXPECT_EQ(reg.Invoke("secret_get", {{"path", "a/b"}}).value,
            json({{"store", "file"}, {"value", "v1"}}));
  // An empty value removes the entry.
  reg.Invoke("secret_set", {{"path", "a/b"}, {"value", ""}});
  EXPECT_EQ(reg.Invoke("secret_get", {{"path", "a/b"}}).value,
            json({{"store", "file"}, {"value", nullptr}}));
  auto big =
      reg.Invoke("secret_set", {{"path", "a/b"}, {"value", std::string(kMaxSecretBytes + 1, 'x')}});
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(reg.Find("secret_get")->kind, CommandKind::Async);
}
