/*
 * Makes an upload policy into text a client can carry, and reads it back: base64url JSON, a dot,
 * then the base64url HMAC-SHA256 of the part before the dot. No record of issued policies is kept,
 * so both functions need the same secret. Expiry has its own refusal; other failures share one.
 */
#include "files/upload_policy.h"

#include "base/crypto.h"
#include "json/strict_json.h"

namespace zarn::server {
namespace {

UploadRefusal invalid() { return {403, "invalid_policy", "The upload policy is not valid."}; }

}  // namespace

std::string sign_upload_policy(std::string_view secret, const UploadPolicy& policy, std::int64_t expires_at) {
  const nlohmann::json body = {
      {"exp", expires_at}, {"key", policy.key}, {"max", policy.max}, {"min", policy.min}, {"type", policy.type}};
  const std::string payload = base64url(body.dump());
  return payload + "." + base64url(hmac_sha256(secret, payload));
}

std::expected<UploadPolicy, UploadRefusal> verify_upload_policy(std::string_view secret, std::string_view text,
                                                                std::int64_t now) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::unexpected(invalid());
  const auto signature = base64url_decode(text.substr(dot + 1));
  // The HMAC covers the encoded text, so it is compared before anything is decoded or parsed.
  if (!signature || !same_secret(*signature, hmac_sha256(secret, text.substr(0, dot)))) {
    return std::unexpected(invalid());
  }
  const auto payload = base64url_decode(text.substr(0, dot));
  if (!payload) return std::unexpected(invalid());
  auto parsed = strict_json::parse(*payload);
  if (!parsed) return std::unexpected(invalid());
  nlohmann::json& body = *parsed;
  // A missing name reads as null here and fails its type test; a negative min or max fails too.
  if (!body.is_object() || !body["exp"].is_number_integer() || !body["key"].is_string() || !body["type"].is_string() ||
      !body["min"].is_number_unsigned() || !body["max"].is_number_unsigned()) {
    return std::unexpected(invalid());
  }
  // With exp 1000 the policy still holds at 1000 and fails at 1001.
  if (body["exp"].get<std::int64_t>() < now) {
    return std::unexpected(UploadRefusal{403, "expired_policy", "The upload policy has expired."});
  }
  return UploadPolicy{body["key"], body["type"], body["min"], body["max"]};
}

}  // namespace zarn::server
