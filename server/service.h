// The reference capture and identity service: the routes of its rooms
// (identity/, captures/, pages/ and the upload address of files/) on top of
// the records and the file store.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/service_settings.h"
#include "base/sweeper.h"
#include "captures/capture_service.h"
#include "files/capture_files.h"
#include "http/router.h"
#include "identity/identity_service.h"
#include "pages/page_service.h"
#include "records/storage.h"

namespace zarn::server {

class Service {
 public:
  Service(ServiceSettings settings, Database& db, CaptureFiles& files, SigningKey id_token_key,
          std::chrono::milliseconds sweep_interval);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Adds every route, with its body limit and its lane of workers.
  void install(Router& router);
  // Starts the timed clean-up (every `interval`), which stops with the service.
  void start_sweeps() { sweeper_.start(); }

  // Set once, before requests are served.
  void set_public_url(std::string url) {
    settings_.public_url = std::move(url);
    identity_.public_url_changed();
  }
  const std::string& public_url() const { return settings_.public_url; }

 private:
  ServiceSettings settings_;
  CaptureFiles& files_;
  IdentityService identity_;
  CaptureService captures_;
  PageService pages_;
  Sweeper sweeper_;  // last: stops before the rooms its sweeps use go
};

}  // namespace zarn::server
