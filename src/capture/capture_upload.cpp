/*
 * Puts a finished capture online, then records its link on this computer. upload_capture only
 * talks to the service and leaves the app's state alone; the cloud::Started it returns holds the
 * id and links that record_shared needs. The outbox thread calls upload_capture alone, because its
 * capture already has a list entry.
 */
#include "capture/capture_upload.h"

#include <iostream>
#include <mutex>

#include "core/notice.h"

namespace zarn {

std::expected<cloud::Started, cloud::ServiceError> upload_capture(const App& app, const std::string& token,
                                                                  const SharedFile& file) {
  cloud::ServiceConfig service;
  service.base_url = app.config.service_url;
  auto started = cloud::start_upload(service, token, file.metadata);
  if (!started) return std::unexpected(started.error());
  // Skipped for a picture, whose poster is empty.
  if (started->poster_upload && !file.poster.empty()) {
    (void)cloud::send_upload(service, *started->poster_upload, file.poster);
  }
  // On failure the announced capture is deleted, and the caller gets the send error whatever the
  // deletion answers.
  if (auto sent = cloud::send_upload(service, started->upload, file.bytes); !sent) {
    (void)cloud::delete_capture(service, token, started->id);
    return std::unexpected(sent.error());
  }
  if (auto confirmed = cloud::confirm_upload(service, token, started->id); !confirmed) {
    return std::unexpected(confirmed.error());
  }
  return started;
}

void record_shared(App& app, const cloud::Started& started, const SharedFile& file, const SharedTexts& texts) {
  const bool copied = app.services.clipboard != nullptr && app.services.clipboard->write_text(started.url).has_value();
  bool open_after = false;
  {
    // One lock spans adding, completing and saving the entry, so no other holder sees it without
    // its local file.
    std::lock_guard lock(app.state.store_mutex);
    const std::uint64_t id = add_entry(app.state.store, started.id, started.url, started.image_url, file.metadata.width,
                                       file.metadata.height, file.metadata.taken_at, file.media);
    set_local_file(app.state.store, id, file.local_file);
    // A failed save is only logged: the capture is already online and stays listed in memory.
    if (auto saved = save_store(app.state.store); !saved) {
      std::cerr << "could not save the list of captures: " << saved.error() << std::endl;
    }
    // Copied under the lock, so the browser is opened after its release.
    open_after = app.state.store.open_after;
  }
  set_notice(app.state, NoticeKind::Info, copied ? texts.link_copied : texts.link_in_list);
  if (open_after && app.services.opener != nullptr) (void)app.services.opener->open(started.url);
}

}  // namespace zarn
