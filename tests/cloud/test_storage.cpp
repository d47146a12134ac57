/*
 * Turns the environment of a test run into the storage its services are to use. One part picks the
 * kind of storage, another creates PostgreSQL databases by way of run_sql, and a third builds the
 * command line options for the S3 bucket. A missing server or emulator ends in an exception, not
 * in a fallback.
 */
#include "test_storage.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace zarn::cloud::testing {

ServiceStorage service_storage() {
  const char* storage = std::getenv("ZARN_TEST_SERVICE_STORAGE");
  const std::string_view name = storage ? storage : "";
  if (name == "postgres") return ServiceStorage::Postgres;
  if (name == "postgres+s3") return ServiceStorage::PostgresAndBucket;
  // Unset, empty and unknown names all end here, so a misspelt value runs the tests on the
  // embedded storage without an error.
  return ServiceStorage::Embedded;
}

void run_sql(const std::string& conninfo, const std::string& sql) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  // Holds a copy of the libpq message, so that the result and the connection can be released
  // before the throw.
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(connection);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
}

std::string fresh_postgres_database() {
  const char* server = std::getenv("ZARN_TEST_POSTGRES");
  if (!server || !*server) throw std::runtime_error("no PostgreSQL server: run the tests inside scripts/test-env");
  static std::atomic<int> made{0};
  const std::string name = "zarn_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
  run_sql(server, "CREATE DATABASE " + name);
  // Extends the keyword form of a connection string: "host=/tmp" becomes "host=/tmp
  // dbname=zarn_4242_0".
  return std::string(server) + " dbname=" + name;
}

std::vector<std::string> bucket_options(const std::filesystem::path& folder) {
  const char* endpoint = std::getenv("ZARN_TEST_S3_ENDPOINT");
  const char* bucket = std::getenv("ZARN_TEST_S3_BUCKET");
  if (!endpoint || !*endpoint || !bucket || !*bucket) {
    throw std::runtime_error("no S3 emulator: run the tests inside scripts/test-env");
  }
  // The emulator's one account.
  const std::string text = "[default]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n";
  const auto file = folder / "s3-credentials";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write counts as a failure too, since half a credentials file would only fail later and
  // less clearly.
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot write " + file.string());
  }
  ::close(fd);
  return {"--storage",        std::string("s3://") + bucket,
          "--s3-endpoint",    endpoint,
          "--s3-region",      "us-east-1",
          "--s3-credentials", file.string()};
}

}  // namespace zarn::cloud::testing
