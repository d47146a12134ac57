// Strict JSON reading for the answers of the services. Internal to the cloud client.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn::cloud::detail {

// Parses one JSON value. A key given twice in any object is an error, as is
// anything but white space after the value. The error is a short description.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

// "expected {what} at {key}" style descriptions for the record readers.
std::string missing_key(std::string_view record, std::string_view key);
std::string wrong_type(std::string_view record, std::string_view key, std::string_view expected);

}  // namespace zarn::cloud::detail
