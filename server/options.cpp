/*
 * Turns command-line arguments into Options or an InviteCommand, or into the message of the first
 * mistake found. parse_options splits each argument into name and value, offers the pair to
 * account_limit_option and then tries its own names; parse_invite_command is a smaller loop of its
 * own. Values are checked for form and range only: no file is opened and no host contacted here. A
 * repeated option overwrites the earlier one. The usage text is written by hand, so a new option
 * or default has to be entered there as well.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace zarn::server {
namespace {

// The whole text must be the number: "12x", an empty text, a leading space or plus sign and a
// value too large for the type are all refused. "12x" still writes 12 to out before failing, so a
// caller must drop out on false, as the parsers here do by returning an error.
template <typename Number>
bool parse_number(const std::string& text, Number& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end;
}

// S3's rules: 3 to 63 lower-case letters, digits, dots and hyphens, starting
// and ending with a letter or digit.
bool is_bucket_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos) return false;
  // Telling dots and hyphens apart is enough, since the check above has already limited the name
  // to letters, digits and these two. The length check makes front and back valid.
  auto letter_or_digit = [](char c) { return c != '.' && c != '-'; };
  return letter_or_digit(name.front()) && letter_or_digit(name.back());
}

// --- How accounts are made and what each may hold ---------------------------

// "N/HOUR" with the burst first: "3/6" is 3 at once, then 6 an hour.
bool parse_rate(const std::string& text, RateLimit& out) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  // Filled apart from out, so that a text whose second half is bad, such as "3/x", leaves the
  // caller's limit as it was. "3/6/1" fails too, because the split is at the first slash and "6/1"
  // is no number.
  RateLimit rate;
  if (!parse_number(text.substr(0, slash), rate.burst) || !parse_number(text.substr(slash + 1), rate.per_hour)) {
    return false;
  }
  // A bucket with burst 0 could never hold the one token that take needs, so every creation would
  // be refused. An hourly rate of 0 is allowed: the burst is then all there will ever be.
  if (rate.burst == 0) return false;
  out = rate;
  return true;
}

// The option of that name, when it is one of this block's: its error, or
// nothing when it was taken.
std::optional<std::expected<void, std::string>> account_limit_option(const std::string& name, const std::string& value,
                                                                     Options& options) {
  auto refuse = [](std::string message) -> std::expected<void, std::string> { return std::unexpected(message); };
  // The result has three states: an empty optional for a name that is not handled here, an
  // optional holding an error for a bad value, and an optional holding success. The caller must
  // test the outer one first.
  if (name == "--sign-up") {
    if (value == "open") {
      options.sign_up.mode = SignUpMode::Open;
    } else if (value == "invite") {
      options.sign_up.mode = SignUpMode::Invite;
    } else if (value == "closed") {
      options.sign_up.mode = SignUpMode::Closed;
    } else {
      return refuse("--sign-up needs open, invite or closed");
    }
  } else if (name == "--sign-up-rate-per-address") {
    if (!parse_rate(value, options.sign_up.per_address)) {
      return refuse("--sign-up-rate-per-address needs BURST/PER_HOUR, such as 3/6");
    }
  } else if (name == "--sign-up-rate") {
    if (!parse_rate(value, options.sign_up.overall))
      return refuse("--sign-up-rate needs BURST/PER_HOUR, such as 30/600");
  } else if (name == "--quota-uploads") {
    // Zero passes for the quotas, where it means no limit, unlike the sweep interval below, which
    // has to be positive.
    if (!parse_number(value, options.quota.open_uploads)) return refuse("--quota-uploads needs a number (0: no limit)");
  } else if (name == "--quota-bytes") {
    if (!parse_number(value, options.quota.stored_bytes)) return refuse("--quota-bytes needs a number (0: no limit)");
  } else if (name == "--quota-unconfirmed-bytes") {
    if (!parse_number(value, options.quota.unconfirmed_bytes)) {
      return refuse("--quota-unconfirmed-bytes needs a number (0: no limit)");
    }
  } else if (name == "--sweep-interval") {
    if (!parse_number(value, options.sweep_interval) || options.sweep_interval <= 0) {
      return refuse("--sweep-interval needs a positive number of seconds");
    }
  } else {
    // Lets parse_options go on to its own names; an error here would reject every option outside
    // this block.
    return std::nullopt;
  }
  return std::expected<void, std::string>{};
}

std::string account_limits_usage() {
  // These defaults are plain text and do not follow the values in Options. 10737418240 is 10 GiB
  // and 1073741824 is 1 GiB.
  return "  --sign-up open|invite|closed  who may make an account: anyone, holders of an invite code\n"
         "                           (zarn-cloud invite), nobody (default open)\n"
         "  --sign-up-rate-per-address BURST/PER_HOUR  accounts one address (an IPv6 /64) may make:\n"
         "                           BURST at once, then PER_HOUR an hour (default 3/6)\n"
         "  --sign-up-rate BURST/PER_HOUR  accounts made by everyone together (default 30/600)\n"
         "  --quota-uploads N        uploads one account may have under way (default 20; 0: no limit)\n"
         "  --quota-bytes N          bytes one account may store (default 10737418240; 0: no limit)\n"
         "  --quota-unconfirmed-bytes N  bytes of one account's uploads under way (default 1073741824)\n"
         "  --sweep-interval SECONDS how often expired uploads are swept (default 60)\n";
}

}  // namespace

// Expects strict pairs of name and value, without the --name=value form that parse_options takes.
// No arguments at all is valid and leaves the command's defaults, which make_invite completes with
// the default data folder.
std::expected<InviteCommand, std::string> parse_invite_command(const std::vector<std::string>& args) {
  InviteCommand command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Comes before the name is looked at, so a lone last argument gets this message even when the
    // option is unknown.
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    // Steps over the value, so that the loop's own increment lands on the next name.
    const std::string& value = args[++i];
    if (name == "--data") {
      if (value.empty()) return std::unexpected("--data needs a folder");
      command.data = value;
    } else if (name == "--database") {
      // An empty value is taken and means SQLite, since make_invite chooses by emptiness.
      command.database = value;
    } else if (name == "--lifetime") {
      if (!parse_number(value, command.lifetime) || command.lifetime <= 0) {
        return std::unexpected("--lifetime needs a positive number of seconds");
      }
    } else {
      return std::unexpected("unknown option of invite: " + name);
    }
  }
  return command;
}

std::string usage() {
  // Adjacent literals are joined by the compiler; the + signs are needed just around
  // account_limits_usage(), which returns a string. 268435456 is 256 MiB and 33554432 is 32 MiB.
  return "usage: zarn-cloud [options]\n"
         "  --listen HOST:PORT       address to listen on (default 127.0.0.1:47800; port 0 picks a free one)\n"
         "  --data DIR               data folder (default $XDG_DATA_HOME/zarn-cloud)\n"
         "  --public-url URL         address share links and upload targets are built on\n"
         "                           (default http:// + the listen address)\n"
         "  --client-id ID           the accepted public client id (default: the build's)\n"
         "  --token-lifetime SECONDS access-token lifetime (default 3600)\n"
         "  --upload-lifetime SECONDS validity of an upload target (default 900)\n"
         "  --max-upload-bytes N     largest file accepted (default 268435456)\n"
         "  --trusted-proxy ADDRESS  a TLS proxy in front of the service: its requests count as coming\n"
         "                           from the last address of their X-Forwarded-For (default: none)\n"
         "  --database URL           keep the records in PostgreSQL (postgresql://HOST/DB or a libpq\n"
         "                           connection string) instead of SQLite in the data folder; the password\n"
         "                           comes from PGPASSWORD or a password file, never from the command line\n"
         "  --secrets DIR            folder of the ID-token key and the upload-policy key, shared by every\n"
         "                           process of one service (default: DIR/secrets of --data)\n"
         "  --storage s3://BUCKET    keep the capture files in an S3 bucket instead of the data folder;\n"
         "                           clients upload to it directly\n"
         "  --s3-endpoint URL        the object store's address (default https://s3.REGION.amazonaws.com)\n"
         "  --s3-region REGION       the bucket's region (default us-east-1)\n"
         "  --s3-credentials FILE    AWS credentials file ([default] section), owner-only; without it\n"
         "                           AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY\n"
         "  --max-connections N      connections held at once (default 16384, fewer when the descriptor\n"
         "                           limit is lower); when they run short, the one idle longest is closed\n"
         "  --connections-per-address N\n"
         "                           connections one client address (IPv6: its /64) may hold (default 256)\n"
         "  --held-bytes-per-address N\n"
         "                           request bytes one client address may have the service hold in memory\n"
         "                           (default 33554432)\n"
         "  --clock-file FILE        for tests: the service's clock runs ahead of the system's by the\n"
         "                           whole seconds written in FILE, read at every use (default: none)\n" +
         account_limits_usage() +
         "  --help, --version\n"
         "\n"
         "usage: zarn-cloud invite [--data DIR] [--database URL] [--lifetime SECONDS]\n"
         "  prints a new invite code for --sign-up invite: it makes one account, within\n"
         "  --lifetime (default 604800, a week)\n";
}

// A variable that is set but empty counts as unset, since joining to it would give a path relative
// to the working directory. That is what remains when neither variable helps, so the folder then
// depends on where the program is started.
std::filesystem::path default_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "zarn-cloud";
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "zarn-cloud";
  }
  return "zarn-cloud-data";
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Split at the first equals sign, so the value may contain more of them: --database=host=db
    // user=zarn gives the name --database and the value "host=db user=zarn".
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "--help" || name == "-h") {
      // Parsing goes on, so a mistake in a later argument is reported instead of the help. The
      // same holds for --version, and main looks at help first when both are given.
      options.help = true;
      continue;
    }
    if (name == "--version") {
      options.version = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
      // The next argument is taken whatever it looks like: "--data --help" names a folder called
      // --help.
      value = args[++i];
    }
    // An empty optional falls through to the names below. A filled one ends the search, and *taken
    // then tells success from a bad value.
    if (auto taken = account_limit_option(name, value, options)) {
      if (!*taken) return std::unexpected(taken->error());
    } else if (name == "--listen") {
      // The last colon, because an IPv6 host has colons of its own: "[::1]:8080" splits into
      // "[::1]" and 8080, and the brackets are removed below to leave "::1". url_host in main.cpp
      // puts them back for display.
      const size_t colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0) return std::unexpected("--listen needs HOST:PORT");
      options.host = value.substr(0, colon);
      if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']') {
        options.host = options.host.substr(1, options.host.size() - 2);
      }
      // Port 0 is let through, as a request for a free port. The range is checked here because the
      // number type may hold more than a port can.
      if (!parse_number(value.substr(colon + 1), options.port) || options.port < 0 || options.port > 65535) {
        return std::unexpected("--listen: not a port: " + value.substr(colon + 1));
      }
    } else if (name == "--data") {
      if (value.empty()) return std::unexpected("--data needs a folder");
      options.data = value;
    } else if (name == "--public-url") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      if (!value.starts_with("http://") && !value.starts_with("https://")) {
        return std::unexpected("--public-url must start with http:// or https://");
      }
      options.public_url = value;
    } else if (name == "--client-id") {
      if (value.empty()) return std::unexpected("--client-id needs a value");
      options.client_id = value;
    } else if (name == "--token-lifetime") {
      if (!parse_number(value, options.token_lifetime) || options.token_lifetime <= 0) {
        return std::unexpected("--token-lifetime needs a positive number of seconds");
      }
    } else if (name == "--upload-lifetime") {
      if (!parse_number(value, options.upload_lifetime) || options.upload_lifetime <= 0) {
        return std::unexpected("--upload-lifetime needs a positive number of seconds");
      }
    } else if (name == "--max-upload-bytes") {
      if (!parse_number(value, options.max_upload_bytes) || options.max_upload_bytes == 0) {
        return std::unexpected("--max-upload-bytes needs a positive number");
      }
    } else if (name == "--trusted-proxy") {
      if (value.empty()) return std::unexpected("--trusted-proxy needs an address");
      options.trusted_proxy = value;
    } else if (name == "--database") {
      // A libpq connection string is made of key=value pairs, so an equals sign is the least it
      // must have; an empty value fails as well. Whether the database can be reached shows when
      // main opens it.
      if (!value.starts_with("postgresql://") && !value.starts_with("postgres://") &&
          value.find('=') == std::string::npos) {
        return std::unexpected("--database needs a postgresql:// address or a libpq connection string");
      }
      options.database = value;
    } else if (name == "--secrets") {
      if (value.empty()) return std::unexpected("--secrets needs a folder");
      options.secrets = value;
    } else if (name == "--storage") {
      if (!value.starts_with("s3://") || !is_bucket_name(value.substr(5))) {
        return std::unexpected("--storage needs s3://BUCKET with a valid bucket name");
      }
      options.bucket = value.substr(5);
    } else if (name == "--s3-endpoint") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      if (!value.starts_with("http://") && !value.starts_with("https://")) {
        return std::unexpected("--s3-endpoint must start with http:// or https://");
      }
      // It becomes part of the pages' Content-Security-Policy header.
      if (value.find_first_of(" \t\r\n;,'\"") != std::string::npos) {
        return std::unexpected("--s3-endpoint must be a plain address");
      }
      options.s3_endpoint = value;
    } else if (name == "--s3-region") {
      // The region becomes part of the host name when open_capture_files builds the default
      // endpoint, so characters such as a slash or a dot must not get in.
      if (value.empty() || value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
        return std::unexpected("--s3-region needs a region name such as eu-west-3");
      }
      options.s3_region = value;
    } else if (name == "--s3-credentials") {
      if (value.empty()) return std::unexpected("--s3-credentials needs a file");
      options.s3_credentials = value;
    } else if (name == "--max-connections") {
      if (!parse_number(value, options.max_connections) || options.max_connections == 0)
        return std::unexpected("--max-connections needs a positive number");
    } else if (name == "--connections-per-address") {
      if (!parse_number(value, options.connections_per_address) || options.connections_per_address == 0)
        return std::unexpected("--connections-per-address needs a positive number");
    } else if (name == "--held-bytes-per-address") {
      // 64u << 10 is 65536, the figure in the message; the two must change together.
      if (!parse_number(value, options.held_bytes_per_address) || options.held_bytes_per_address < (64u << 10))
        return std::unexpected("--held-bytes-per-address needs a number of at least 65536");
    } else if (name == "--clock-file") {
      if (value.empty()) return std::unexpected("--clock-file needs a file");
      options.clock_file = value;
    } else {
      // Reached after a value was found, so an unknown option standing last without one is
      // reported as needing a value instead.
      return std::unexpected("unknown option " + name);
    }
  }
  return options;
}

}  // namespace zarn::server
