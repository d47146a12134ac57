// The dashboard's HTML: plain forms that work without scripts (the pages'
// policy allows none), one column on a phone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/storage.h"

namespace zarn::server {

inline constexpr std::int64_t captures_per_page = 50;

// The choices of "Withdraw my captures after" and of a capture's own expiry.
struct LifetimeChoice {
  std::string_view key;  // the form's value
  std::string_view label;
  std::int64_t seconds = 0;  // 0: never
};
std::span<const LifetimeChoice> lifetime_choices();
std::optional<LifetimeChoice> lifetime_choice(std::string_view key);

// What the dashboard shows after one of its forms, by the key in its address.
std::string_view dashboard_notice(std::string_view key);

// The captures dashboard, `page` counted from 1.
struct DashboardView {
  std::string email;
  std::string public_url;
  std::string token_field;  // the forms' hidden token
  std::vector<Capture> captures;
  std::int64_t page = 1;
  std::int64_t pages = 1;
  std::int64_t total = 0;
  std::int64_t lifetime = 0;  // the account's setting, seconds
  std::int64_t now = 0;
  std::string_view notice;
};
std::string dashboard_body(const DashboardView& view);

std::string withdraw_confirmation_body(const std::string& public_url, std::string_view token_field,
                                       const std::vector<Capture>& captures);
std::string delete_account_confirmation_body(std::string_view email, std::string_view token_field,
                                             std::int64_t capture_count);

// The dashboard's own styles, added to the service's plain ones.
std::string_view dashboard_styles();

}  // namespace zarn::server
