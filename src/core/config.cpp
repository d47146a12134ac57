/*
 * Fills in the build-time addresses; the sign-in limit keeps its default of 300 seconds.
 */
#include "core/config.h"

#include "zarn/build_config.h"

namespace zarn {

Config build_config() {
  return Config{build::service_url, build::identity_url, build::client_id, build::dashboard_url};
}

}  // namespace zarn
