/*
 * Puts an address into a small private HTML file that leads a browser on to it.
 * ForwardingPage::write picks the folder, creates a file under a fresh name, fills it with the
 * escaped page text and returns an object that owns the file. The file lives exactly as long as
 * that object, so the holder decides when it disappears. Failures come back as a message, and no
 * half-written page stays behind.
 */
#include "opener/forwarding_page.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zarn::linux_opener {
namespace {

// mkostemps fills in the six X's, which must stand directly before the suffix; the suffix length
// has to change together with the ending.
constexpr const char* page_name_pattern = "zarn-link-XXXXXX.html";
constexpr int page_name_suffix_length = 5;  // ".html"

// Only this user may list or enter the folder.
bool is_private_folder(const char* folder) {
  // Mode 0700 passes; 0750 leaves 050 under the mask and is refused. A relative or unset path is
  // refused as well.
  struct stat info {};
  return folder != nullptr && g_path_is_absolute(folder) && ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// write() may take only part of the bytes, so the rest is offered again until none is left. An
// interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input keeps the & of a reference just written from being escaped again:
  // a&b becomes a&amp;b.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string forwarding_page_text(std::string_view url) {
  const std::string address = html_escaped(url);
  // The script reads the link's address rather than carrying its own copy, so
  // the address only ever needs escaping for HTML.
  return "<!doctype html><meta charset=utf-8><meta name=referrer content=no-referrer>"
         "<meta http-equiv=refresh content=\"0;url=" +
         address +
         "\"><title>Screen ZARN</title>"
         "<p><a id=next href=\"" +
         address +
         "\">Continue to the sign-in page</a></p>"
         "<script>location.replace(document.getElementById(\"next\").href)</script>\n";
}

std::filesystem::path private_page_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (is_private_folder(runtime)) return runtime;
  const std::filesystem::path cache = g_get_user_cache_dir();
  g_mkdir_with_parents(cache.c_str(), 0700);
  return cache;
}

std::expected<std::unique_ptr<ForwardingPage>, std::string> ForwardingPage::write(std::string_view url) {
  std::string path = (private_page_folder() / page_name_pattern).string();
  // A new name of our own (O_EXCL), created 0600: nobody else can read it.
  const int fd = ::mkostemps(path.data(), page_name_suffix_length, O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("Could not write the page that opens the address: " + std::string(std::strerror(errno)));
  // The object owns the file before anything is written, so each failure return below also unlinks
  // it.
  std::unique_ptr<ForwardingPage> page(new ForwardingPage(path));
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, forwarding_page_text(url));
  // Closed whether or not the writing worked, and checked because some file systems report a write
  // error only here.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return std::unexpected(std::string("Could not write the page that opens the address."));
  return page;
}

ForwardingPage::~ForwardingPage() { ::unlink(path_.c_str()); }

std::string ForwardingPage::file_url() const {
  // Escapes characters a URI cannot hold; if the conversion fails, the result is an empty string.
  gchar* uri = g_filename_to_uri(path_.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace zarn::linux_opener
