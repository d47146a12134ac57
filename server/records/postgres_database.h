// The records in PostgreSQL, for a service that runs as several processes
// behind a load balancer. Each process keeps a few connections of its own;
// everything that must happen once (a code taken, a refresh token spent, a
// grant revoked) is one transaction or one statement, so the processes never
// need to talk to each other.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "records/storage.h"

namespace zarn::server {

// `conninfo` is a libpq connection string or postgresql:// address. The schema
// is created or brought up to date under an advisory lock, so that processes
// starting together do not race.
std::expected<std::unique_ptr<Database>, std::string> open_postgres_database(const std::string& conninfo);

}  // namespace zarn::server
