// The e-mail address that names an account: what the sign-in forms accept
// and how it is written down, so that one address is one account.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zarn::server {

// What an e-mail address is limited to (RFC 5321's path limit).
inline constexpr std::size_t max_email_bytes = 254;

enum class EmailProblem {
  NotText,      // not UTF-8: nothing downstream (JSON, pages, PostgreSQL) could carry it
  TooLong,      // more than max_email_bytes
  NotAnAddress  // no single "@" between a name and a domain, or a space or a character mail cannot carry
};

// Trims the typed address and lower-cases its ASCII letters, then checks it.
std::expected<std::string, EmailProblem> read_email(std::string_view typed);

// The sentence a sign-in page shows for the problem.
std::string_view email_problem_text(EmailProblem problem);

// Whether the bytes are UTF-8: shortest forms only, no surrogates, nothing
// beyond U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace zarn::server
