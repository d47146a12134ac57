#pragma once
#include <expected>
#include <optional>
#include <string>

namespace zarn::platform {

// Secrets of the application, one value per account name.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when there is no such entry or the store cannot be read.
  virtual std::optional<std::string> read(const std::string& account) = 0;
  virtual std::expected<void, std::string> write(const std::string& account, const std::string& value) = 0;
  virtual void remove(const std::string& account) = 0;
};

}  // namespace zarn::platform
