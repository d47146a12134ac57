// The PostgreSQL server of the test desktop: scripts/test-env starts one of
// its own and names it in ZARN_TEST_POSTGRES (a libpq connection string).
#pragma once

#include <string>

namespace zarn::cloud::testing {

// Whether the service processes of this test run keep their records in
// PostgreSQL (ZARN_TEST_SERVICE_STORAGE=postgres) instead of SQLite.
bool services_use_postgres();

// Creates an empty database on the test server and answers its connection
// string. Throws std::runtime_error when there is no server or it refuses.
std::string fresh_postgres_database();

}  // namespace zarn::cloud::testing
