// Headers that every answer of the service carries, whichever route, page or
// refusal made it: browsers are told never to guess a type other than the one
// named, and, when the service's public address is https, to reach it over
// https alone.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// `public_url` is the address clients reach the service at (--public-url).
HeaderList every_answer_headers(std::string_view public_url);

}  // namespace zarn::server
