#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zarn::cloud {

// The origin ("https://host" or "http://host:port") of an absolute http or
// https address, or none for anything else: another scheme (javascript:,
// file:), a relative address, no host, or text that is no address at all.
// What a service answers as a link is copied, opened and shown as a picture,
// so nothing else may pass for one.
std::optional<std::string> web_origin(std::string_view address);

}  // namespace zarn::cloud
