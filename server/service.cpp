#include "service.h"

namespace zarn::server {

Service::Service(ServiceSettings settings, Database& db, CaptureFiles& files, SigningKey id_token_key)
    : settings_(std::move(settings)),
      files_(files),
      identity_(settings_, db, std::move(id_token_key)),
      captures_(settings_, db, files),
      pages_(settings_, db, files, identity_) {}

void Service::install(Router& router) {
  identity_.install(router);
  captures_.install(router);
  files_.install(router);
  pages_.install(router);
}

}  // namespace zarn::server
