/*
 * Cleans up and checks an e-mail address as typed by a user. read_email trims it, then checks
 * encoding, length and shape in that order, and returns it in lower case or the first problem
 * found. email_problem_text turns that problem into a sentence to show.
 */
#include "identity/email_address.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zarn::server {
namespace {

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The length of the sequence a lead byte starts, with the least second byte
// it allows and the most: what rules out overlong forms, surrogates and
// code points beyond U+10FFFF (RFC 3629, section 4).
struct Lead {
  int length;
  std::uint8_t second_min, second_max;
};

Lead lead_of(std::uint8_t byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  // Length 0 marks a byte that cannot start a sequence: a continuation byte, C0, C1, or F5 and
  // above.
  return {0, 0, 0};
}

bool plausible(std::string_view email) {
  const std::size_t at = email.find('@');
  // There must be exactly one "@", with at least one byte on each side. No dot is asked for, so
  // "a@b" passes.
  if (at == 0 || at == std::string_view::npos || at + 1 >= email.size() ||
      email.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  return std::none_of(email.begin(), email.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';';
  });
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Lead lead = lead_of(static_cast<std::uint8_t>(text[i]));
    // The second test catches a sequence cut off by the end of the text, so the reads below stay
    // in range.
    if (lead.length == 0 || text.size() - i < static_cast<std::size_t>(lead.length)) return false;
    if (lead.length > 1) {
      const auto second = static_cast<std::uint8_t>(text[i + 1]);
      // E0 80 80 is overlong and fails here, as 80 is below A0; the surrogate ED A0 80 fails
      // because A0 is above 9F.
      if (second < lead.second_min || second > lead.second_max) return false;
      for (int k = 2; k < lead.length; ++k) {
        if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
      }
    }
    i += static_cast<std::size_t>(lead.length);
  }
  return true;
}

std::expected<std::string, EmailProblem> read_email(std::string_view typed) {
  while (!typed.empty() && space(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && space(typed.back())) typed.remove_suffix(1);
  if (!valid_utf8(typed)) return std::unexpected(EmailProblem::NotText);
  // Counts bytes, not characters, after trimming.
  if (typed.size() > max_email_bytes) return std::unexpected(EmailProblem::TooLong);
  if (!plausible(typed)) return std::unexpected(EmailProblem::NotAnAddress);
  std::string email(typed);
  // The cast matters: tolower is undefined for negative values other than EOF.
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

std::string_view email_problem_text(EmailProblem problem) {
  switch (problem) {
    case EmailProblem::NotText:
      return "This e-mail address has characters that are not valid UTF-8 text. Please type it again.";
    case EmailProblem::TooLong:
      return "An e-mail address can be at most 254 bytes long.";
    case EmailProblem::NotAnAddress:
      return "Please enter a valid e-mail address.";
  }
  return "Please enter a valid e-mail address.";
}

}  // namespace zarn::server
