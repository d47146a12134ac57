#pragma once
#include <chrono>
#include <memory>

#include "platform/credential_store.h"

namespace zarn::platform {

// Every item carries these two attributes: service = this name, account = the entry's name.
inline constexpr const char* credential_service = "app.zarn.screenzarn";

// The default limit for one keyring call. A locked keyring on a desktop can
// answer with an unlock prompt that nobody may ever see; past the limit the
// call is given up and counts as an unreadable store.
inline constexpr std::chrono::milliseconds default_keyring_call_limit{5000};

// The Secret Service over D-Bus through libsecret. Without a running service
// reads answer none and writes fail with libsecret's text.
std::unique_ptr<CredentialStore> make_secret_credential_store(
    std::chrono::milliseconds call_limit = default_keyring_call_limit);

}  // namespace zarn::platform
