#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "capture/capture_upload.h"
#include "core/app.h"

namespace zarn {

// The notification when a capture that waited is online.
inline constexpr const char* link_ready = "Link ready";
// When Retry finds the service still away.
inline constexpr const char* still_unreachable =
    "Could not reach ZARN, so the capture still waits. It is tried again later.";
// When Retry is pressed signed out.
inline constexpr const char* sign_in_to_upload = "Sign in to upload it.";
// Added to the notice of a capture that waits in the outbox.
inline constexpr const char* kept_for_later = " It waits in the list and is uploaded when ZARN can be reached.";

// Beside state.json: each waiting capture is "<id>.json" (what the service is
// told of it), its file "<id>.png" or "<id>.mp4", and a video's "<id>.poster.png".
std::filesystem::path outbox_folder(const Store& store);

// Keeps a capture the service cannot take now, for `account` (its e-mail;
// empty when not known), with a waiting entry at the top of the list (saved).
// Answers the entry's id, or the system's text when the files could not be
// written, and then nothing is kept.
std::expected<std::uint64_t, std::string> put_in_outbox(App& app, const SharedFile& file, const std::string& account,
                                                        const std::string& local_file);

// put_in_outbox for the session's account; answers the flow's notice text
// with what became of the capture added.
std::string wait_in_outbox(App& app, const SharedFile& file, const char* message);

// The picture of an entry on this computer: a waiting picture's outbox file or
// a waiting video's poster, else the Pictures copy of a picture.
std::expected<std::string, std::string> local_picture_of(const Store& store, const Entry& entry);

// The file of a waiting entry in the outbox.
std::filesystem::path outbox_file_of(const Store& store, const Entry& entry);

// Removes an entry that waits, and its outbox files.
void drop_waiting(App& app, std::uint64_t id);

// The account a flow's capture belongs to: the session's e-mail, or empty.
std::string current_account(App& app);

// Uploads the outbox on a thread of its own: at once when made (the program
// starts), after a delay growing from the first to the longest while the
// service cannot be reached, and at once when the network returns or the user
// asks. Captures of another account wait until the user asks for each.
class OutboxUploader {
 public:
  explicit OutboxUploader(App& app);
  ~OutboxUploader();
  OutboxUploader(const OutboxUploader&) = delete;
  OutboxUploader& operator=(const OutboxUploader&) = delete;

 private:
  enum class Round { Done, ServiceAway };
  enum class Sent { Uploaded, Skipped, ServiceAway, SessionEnded };
  void run();
  Round try_all(const std::set<std::uint64_t>& asked);
  Sent send(const Entry& entry, const std::string& token);
  void give_up(std::uint64_t id, const char* why);

  App& app_;
  std::set<std::uint64_t> given_up_;  // this thread only
  std::thread thread_;
};

}  // namespace zarn
