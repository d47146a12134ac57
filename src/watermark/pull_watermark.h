// Bringing this computer's design and the account's into agreement.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "cloud/service_client.h"
#include "core/app.h"

namespace zarn::watermark {

// Aligns the local files with the account's design. Without a session, or
// when the service cannot be reached or answers something unusable, the files
// stay as they were and nothing is reported.
//
// A local design that never reached the account (saved while signed out or
// while the upload failed) is sent instead of being replaced, as long as the
// account's design is still the one this computer last agreed with; when the
// account's design has changed since, the account's wins.
void pull_watermark(App& app, const std::filesystem::path& folder);

// The capture service of the app's configuration.
cloud::ServiceConfig watermark_service(const App& app);

// The e-mail of the session held now, or empty.
std::string session_email(App& app);

}  // namespace zarn::watermark
