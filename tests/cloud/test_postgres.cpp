/*
 * Reads from the environment whether the services use PostgreSQL, and makes throwaway test
 * databases through libpq. Each new database gets a short-lived connection of its own, and nothing
 * here drops the database afterwards.
 */
#include "test_postgres.h"

#include <libpq-fe.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace zarn::cloud::testing {

bool services_use_postgres() {
  const char* storage = std::getenv("ZARN_TEST_SERVICE_STORAGE");
  return storage && std::string_view(storage) == "postgres";
}

std::string fresh_postgres_database() {
  const char* server = std::getenv("ZARN_TEST_POSTGRES");
  if (!server || !*server) throw std::runtime_error("no PostgreSQL server: run the tests inside scripts/test-env");
  // The process id keeps parallel test programs apart and the counter keeps calls within one
  // apart: process 4242 makes zarn_4242_0, then zarn_4242_1.
  static std::atomic<int> made{0};
  const std::string name = "zarn_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
  PGconn* connection = PQconnectdb(server);
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    // Copied here because the message belongs to the connection and goes with PQfinish.
    error = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(connection);
  if (!error.empty()) throw std::runtime_error("cannot create a test database: " + error);
  return std::string(server) + " dbname=" + name;
}

}  // namespace zarn::cloud::testing
