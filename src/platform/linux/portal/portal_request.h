#pragma once
// A portal call answers at once with a request object, and its real answer
// comes later as that object's Response signal.
#include <gio/gio.h>

#include <string>

namespace zarn::platform::portal {

inline constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// A token for a call's handle_token (or session_handle_token), new each time
// within this process.
std::string next_token();

// The object path of the request made with `token`. The portal builds it from
// our bus name, so it is known before the call and its answer cannot slip past.
std::string request_path(GDBusConnection* bus, const std::string& token);

// The options of a call that names its request.
GVariantBuilder* options_with_token(const std::string& token);

}  // namespace zarn::platform::portal
