// What the desktop program reads from the capture and identity services: the
// answer of POST /captures, the watermark record and the token answer. A
// hostile or broken service must get an error, never a crash, undefined
// behaviour, or a value that changes when written and read again.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "cloud/identity_client.h"
#include "cloud/service_client.h"

namespace {

std::string tokens_json(const zarn::cloud::Tokens& tokens) {
  nlohmann::json value = {{"access_token", tokens.access_token},
                          {"id_token", tokens.id_token},
                          {"expires_in", tokens.expires_in}};
  if (tokens.refresh_token) value["refresh_token"] = *tokens.refresh_token;
  return value.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The property of this reader is the sanitizers' own: no crash, no leak,
  // no undefined behaviour on any answer.
  (void)zarn::cloud::read_started(input);
  if (auto watermark = zarn::cloud::read_watermark(input)) {
    auto again = zarn::cloud::read_watermark(zarn::cloud::watermark_json(*watermark));
    FUZZ_CHECK(again.has_value() && *again == *watermark);
  }
  if (auto tokens = zarn::cloud::read_tokens(input)) {
    auto again = zarn::cloud::read_tokens(tokens_json(*tokens));
    FUZZ_CHECK(again.has_value() && *again == *tokens);
  }
  return 0;
}
