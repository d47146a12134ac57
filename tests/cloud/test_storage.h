// Where the services of a test run keep their records and files: scripts/
// test-env starts a PostgreSQL server (ZARN_TEST_POSTGRES, a libpq connection
// string) and an S3 emulator with one bucket (ZARN_TEST_S3_ENDPOINT,
// ZARN_TEST_S3_BUCKET) of its own; ZARN_TEST_SERVICE_STORAGE picks them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::cloud::testing {

enum class ServiceStorage {
  Embedded,           // SQLite and a folder: the default
  Postgres,           // "postgres": the records in PostgreSQL
  PostgresAndBucket,  // "postgres+s3": and the files in the bucket
};

ServiceStorage service_storage();

// Creates an empty database on the test server and answers its connection
// string. Throws std::runtime_error when there is no server or it refuses.
std::string fresh_postgres_database();

// Runs statements on a test database; throws std::runtime_error on failure.
void run_sql(const std::string& conninfo, const std::string& sql);

// The options that put a service's files in the test bucket, with the
// emulator's credentials in an owner-only file written into `folder`. Throws
// std::runtime_error when there is no emulator.
std::vector<std::string> bucket_options(const std::filesystem::path& folder);

}  // namespace zarn::cloud::testing
