/*
 * Stores, looks up and removes the page's secrets in the desktop Secret Service through
 * libsecret's synchronous password calls. Each secret is keyed by a single "path" attribute under
 * one app-specific schema. Every GError becomes a SecretOutcome that tells a missing service apart
 * from a refusal. MakeKeyringBackend hands the backend out behind the SecretBackend interface.
 */
#include "secret_keyring.hpp"

#include <libsecret/secret.h>

#include <string>

#include "../core/app_info.hpp"

namespace miravel::gtk {

namespace {

const SecretSchema* Schema() {
  // It is static so the c_str handed to the schema stays valid for the whole process, and the name
  // is built once.
  static const std::string name = std::string(kAppId) + ".ServiceKey";
  // The schema has one string attribute, path, and the entry with a null name ends the attribute
  // list.
  static const SecretSchema schema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"path", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// No bus, no service on it, or a service that cannot be started: nothing
// answers, so the caller falls back. A keyring that answers with a refusal
// (locked, prompt dismissed) is a failure of this call only.
SecretOutcome FromError(GError* error) {
  const bool absent = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                      error->domain == G_SPAWN_ERROR;
  std::string text = error->message ? error->message : "keyring error";
  // This takes ownership: the error is freed here, so callers must not touch it after passing it
  // in.
  g_error_free(error);
  return absent ? SecretOutcome::NoService(text) : SecretOutcome::Error(text);
}

class KeyringBackend : public SecretBackend {
 public:
  SecretOutcome Get(const std::string& path) override {
    GError* error = nullptr;
    gchar* value =
        secret_password_lookup_sync(Schema(), nullptr, &error, "path", path.c_str(), nullptr);
    if (error) return FromError(error);
    // No error and no value means nothing is stored under that path, which is reported as Done
    // without a value.
    if (!value) return SecretOutcome::Done();
    std::string out(value);
    secret_password_free(value);
    return SecretOutcome::Done(std::move(out));
  }

  SecretOutcome Set(const std::string& path, const std::string& value) override {
    GError* error = nullptr;
    // The label is only for display, and the path attribute alone finds the item again.
    const std::string label = std::string(kProductName) + " " + path;
    secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               nullptr, &error, "path", path.c_str(), nullptr);
    if (error) return FromError(error);
    return SecretOutcome::Done();
  }

  SecretOutcome Delete(const std::string& path) override {
    GError* error = nullptr;
    // Clearing a path with nothing stored raises no error, so it comes back as Done.
    secret_password_clear_sync(Schema(), nullptr, &error, "path", path.c_str(), nullptr);
    if (error) return FromError(error);
    return SecretOutcome::Done();
  }
};

}  // namespace

std::unique_ptr<SecretBackend> MakeKeyringBackend() { return std::make_unique<KeyringBackend>(); }

}  // namespace miravel::gtk
