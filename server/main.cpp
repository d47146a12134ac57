// zarn-cloud: the self-hostable capture and identity service of Screen ZARN.
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/crypto.h"
#include "files/bucket_capture_files.h"
#include "files/folder_capture_files.h"
#include "files/thumbnail.h"
#include "http/http_server.h"
#include "options.h"
#include "records/local_storage.h"
#include "records/postgres_database.h"
#include "service.h"

#ifndef ZARN_DEFAULT_CLIENT_ID
// Set only when the build has not defined its own; --client-id overrides either at run time.
#define ZARN_DEFAULT_CLIENT_ID "zarn0desktop0client0000001"
#endif
#ifndef ZARN_VERSION
#define ZARN_VERSION "0"
#endif

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "zarn-cloud: %s\n", message.c_str());
  return 1;
}

// A wildcard address is one to listen on, not to connect to, so loopback stands in for it. Other
// IPv6 addresses get the brackets a URL needs: fe80::1 becomes [fe80::1].
std::string url_host(const std::string& host) {
  if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

// The capture files with what keeps them: a folder store, or nothing the
// service holds itself when they live in a bucket.
struct CaptureFileStorage {
  // Declared before files, which is built on *folder: members are destroyed in reverse order, so
  // the store outlives its user. Moving the struct moves the pointers and leaves the store where
  // it is.
  std::unique_ptr<zarn::server::FileStore> folder;
  std::unique_ptr<zarn::server::CaptureFiles> files;
};

std::expected<CaptureFileStorage, std::string> open_capture_files(const zarn::server::Options& options,
                                                                  zarn::server::Database& db, std::string upload_key,
                                                                  std::uint64_t max_upload_bytes) {
  using namespace zarn::server;
  CaptureFileStorage storage;
  // A bucket name alone decides where captures live. upload_key and max_upload_bytes go to the
  // folder store; the bucket store gets credentials and a location instead.
  if (options.bucket.empty()) {
    auto folder = open_folder_file_store(options.data / "files");
    if (!folder) return std::unexpected(folder.error());
    storage.folder = std::move(*folder);
    storage.files = make_folder_capture_files(db, *storage.folder, std::move(upload_key), max_upload_bytes);
    return storage;
  }
  auto credentials = s3::load_s3_credentials(options.s3_credentials);
  if (!credentials) return std::unexpected(credentials.error());
  const std::string endpoint =
      options.s3_endpoint.empty() ? "https://s3." + options.s3_region + ".amazonaws.com" : options.s3_endpoint;
  storage.files =
      make_bucket_capture_files(db, std::move(*credentials), s3::Location{endpoint, options.s3_region, options.bucket});
  return storage;
}

// `zarn-cloud invite`: one new invite code, kept as its hash only, printed once.
int make_invite(const std::vector<std::string>& args) {
  using namespace zarn::server;
  auto command = parse_invite_command(args);
  if (!command) {
    std::fprintf(stderr, "zarn-cloud: %s\n%s", command.error().c_str(), usage().c_str());
    // Exit status 2 means a bad command line, while fail gives 1 for what goes wrong afterwards.
    return 2;
  }
  ::umask(077);
  const auto data = command->data.empty() ? default_data_folder() : command->data;
  // The folder is needed for the SQLite file only, so with a database URL nothing is created on
  // disk here.
  if (command->database.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (ec) return fail("cannot create " + data.string() + ": " + ec.message());
  }
  auto db = command->database.empty() ? open_sqlite_database(data / "zarn-cloud.sqlite3")
                                      : open_postgres_database(command->database);
  if (!db) return fail(db.error());
  const std::string code = random_token(16);
  // Stored before it is printed, so that a code the database did not take is never handed out. The
  // expiry is an absolute time, now plus the lifetime.
  if (!(*db)->add_invite(sha256_hex(code), unix_now() + command->lifetime)) return fail("cannot store the invite code");
  std::printf("%s\n", code.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarn::server;
  // Recognised as the first argument only, and before parse_options, which knows no such word. The
  // command's own arguments start at argv[2].
  if (argc >= 2 && std::string_view(argv[1]) == "invite") {
    return make_invite(std::vector<std::string>(argv + 2, argv + argc));
  }
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "zarn-cloud: %s\n%s", options.error().c_str(), usage().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("zarn-cloud %s\n", ZARN_VERSION);
    return 0;
  }
  if (options->client_id.empty()) options->client_id = ZARN_DEFAULT_CLIENT_ID;
  if (options->data.empty()) options->data = default_data_folder();

  // Everything the service writes is its owner's alone.
  ::umask(077);
  std::error_code ec;
  // An existing folder is no error here. The umask does not touch its mode, which is why the chmod
  // follows.
  std::filesystem::create_directories(options->data, ec);
  if (ec) return fail("cannot create " + options->data.string() + ": " + ec.message());
  ::chmod(options->data.c_str(), 0700);

  // Several processes of one service share the secrets folder, so that any of
  // them can check what another signed.
  const auto secrets = options->secrets.empty() ? options->data / "secrets" : options->secrets;
  auto key = SigningKey::load_or_create(secrets / "id-token-key.pem");
  if (!key) return fail(key.error());
  auto upload_key = load_or_create_secret(secrets / "upload-policy.key", 32);
  if (!upload_key) return fail(upload_key.error());
  // An empty --database chooses SQLite in the data folder, the same rule and file name as in
  // make_invite: both must agree, or invites would land in a database the service does not read.
  auto db = options->database.empty() ? open_sqlite_database(options->data / "zarn-cloud.sqlite3")
                                      : open_postgres_database(options->database);
  if (!db) return fail(db.error());
  // Before the first request, so that no confirmation waits for the library's start.
  if (auto ready = prepare_thumbnails(); !ready) return fail(ready.error());

  // SIGINT and SIGTERM are taken by a thread of their own that stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits its creator's signal mask, so this comes before the service, the server
  // and the stopper are made. In a thread that had them unblocked, either signal would end the
  // process at once instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed would otherwise kill the process; now the write
  // fails with an error.
  std::signal(SIGPIPE, SIG_IGN);

  set_clock_file(options->clock_file);
  ServiceSettings settings;
  settings.client_id = options->client_id;
  settings.token_lifetime = options->token_lifetime;
  settings.upload_lifetime = options->upload_lifetime;
  settings.max_upload_bytes = options->max_upload_bytes;
  settings.sign_up = options->sign_up;
  settings.quota = options->quota;
  // The public address depends on the port, which is known once bound; the
  // routes only read it when requests come.
  auto capture_files = open_capture_files(*options, **db, std::move(*upload_key), settings.max_upload_bytes);
  if (!capture_files) return fail(capture_files.error());
  // The database and the capture files are locals declared earlier, so they are destroyed after
  // the service that works on them. Keep that order.
  Service service(settings, **db, *capture_files->files, std::move(*key),
                  std::chrono::seconds(options->sweep_interval));
  Router router;
  // The routes go in before the router is moved into the server below.
  service.install(router);
  ServerLimits limits;
  limits.max_connections = options->max_connections;
  limits.max_connections_per_address = options->connections_per_address;
  limits.max_buffered_bytes_per_address = options->held_bytes_per_address;
  HttpServer server(std::move(router), limits);
  if (!options->trusted_proxy.empty()) server.trust_proxy(options->trusted_proxy);
  // Yields the port really bound, which differs from the option when that is 0.
  const auto port = server.listen(options->host, options->port);
  if (!port)
    return fail("cannot listen on " + options->host + ":" + std::to_string(options->port) + ": " + port.error());
  const std::string listen_url = "http://" + url_host(options->host) + ":" + std::to_string(*port);
  service.set_public_url(options->public_url.empty() ? listen_url : options->public_url);
  server.add_to_every_answer(every_answer_headers(service.public_url()));
  service.start_sweeps();

  // The server is captured by reference, and main stays in run while the thread waits. One signal
  // is taken; a later one stays blocked and pending.
  std::thread stopper([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  // Nothing joins this thread, and destroying a joinable std::thread would terminate the process.
  stopper.detach();

  std::printf("zarn-cloud listening on %s\n", listen_url.c_str());
  if (service.public_url() != listen_url) std::printf("zarn-cloud public address %s\n", service.public_url().c_str());
  std::printf("zarn-cloud data folder %s\n", std::filesystem::absolute(options->data).c_str());
  // Output to a pipe or file is buffered, and run does not return while the service works, so
  // without the flush whoever started it would not see these lines.
  std::fflush(stdout);
  return server.run() ? 0 : 1;
}
