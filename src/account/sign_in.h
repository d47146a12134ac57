#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "account/callback_request.h"
#include "core/app.h"

namespace zarn {

// The redirect address says "localhost", which browsers try as [::1] and as
// 127.0.0.1; the listener holds the port on both.
inline constexpr std::uint16_t callback_port = 47821;
// How often the wait looks at the cancel flag and the deadline.
inline constexpr std::chrono::milliseconds accept_poll_interval{100};
// Each connection: one request, read up to the end of its request line within
// request_read_limit bytes (account/callback_request.h) and this time.
inline constexpr std::chrono::milliseconds request_read_time_limit{5000};
inline constexpr int listen_backlog = 128;
// Connections read side by side; more wait in the backlog.
inline constexpr std::size_t open_request_limit = 64;

inline constexpr const char* port_taken_text =
    "Could not start sign-in: another program is using the port Screen ZARN needs.";
inline constexpr const char* browser_failed_text = "Could not open your browser.";
inline constexpr const char* cancelled_text = "Sign-in was cancelled.";
inline constexpr const char* sign_in_not_started_text = "Could not start signing in. Please try again.";
inline constexpr const char* too_long_text = "Sign-in took too long. Please try again.";
inline constexpr const char* not_accepted_text = "The sign-in was not accepted. Please try again.";
inline constexpr const char* exchange_failed_text = "Could not reach ZARN to finish signing in.";
inline constexpr const char* no_session_text = "Sign-in did not return a session.";
inline constexpr const char* save_failed_text = "Could not save the session in your system's password store.";

inline constexpr std::string_view not_found_answer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// 64 lower-case hexadecimal digits: two version-4 UUIDs from the system's random source.
std::string random_hex64();
// SHA-256 of the verifier in base64url without padding: 43 characters.
std::string code_challenge(std::string_view verifier);
// The identity service's sign-in page for one attempt, with the PKCE challenge.
std::string authorize_address(const Config& config, std::string_view state, std::string_view challenge);

// The whole HTTP answer that ends the wait: "You're signed in" or "Sign-in did not finish".
std::string result_page(bool success);

// One sign-in attempt on the calling thread; the outcome goes to the session
// or the account problem, then the view is pushed. The caller has set the
// signing-in flag; this clears it.
void run_sign_in(App& app);

}  // namespace zarn
