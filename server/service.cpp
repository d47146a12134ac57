/*
 * Builds the identity, capture and page rooms over one database and file store, schedules their
 * clean-up, and passes the router to each room and to the files.
 */
#include "service.h"

namespace zarn::server {

// settings_ is filled first and the rooms are built from it, not from the moved-from parameter; db
// and files must outlive the service.
Service::Service(ServiceSettings settings, Database& db, CaptureFiles& files, SigningKey id_token_key,
                 std::chrono::milliseconds sweep_interval)
    : settings_(std::move(settings)),
      files_(files),
      identity_(settings_, db, std::move(id_token_key)),
      captures_(settings_, db, files),
      pages_(settings_, db, files, identity_),
      sweeper_(sweep_interval, [&db] { return db.lead_sweeps(); }) {
  // Every clean-up that must happen on time, whether or not requests come.
  sweeper_.add("expired uploads", [this](std::int64_t now) { captures_.sweep_expired_uploads(now); });
  sweeper_.add("expired captures", [this](std::int64_t now) { captures_.sweep_expired_captures(now); });
}

void Service::install(Router& router) {
  identity_.install(router);
  captures_.install(router);
  files_.install(router);
  pages_.install(router);
}

}  // namespace zarn::server
