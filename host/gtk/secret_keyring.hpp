#pragma once
// The Secret Service (through libsecret) as the keyring behind the page's keys.
#include <memory>

#include "../core/secret_store.hpp"

namespace miravel::gtk {

std::unique_ptr<SecretBackend> MakeKeyringBackend();

}  // namespace miravel::gtk
