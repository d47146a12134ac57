// A page that sends the browser on to an address, so that the address itself
// never has to be put on a command line: only the page's file:// address is.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/link_opener.h"

namespace zarn::linux_opener {

// The address with &, <, >, " and ' written as character references.
std::string html_escaped(std::string_view text);

// The page's whole text: a meta refresh and a script that replace it with the
// address (so that Back does not return to it), and a link for browsers that
// run neither.
std::string forwarding_page_text(std::string_view url);

// The folder the page is written to: $XDG_RUNTIME_DIR when it is a folder of
// this user that nobody else may enter, else the user's cache folder.
std::filesystem::path private_page_folder();

// The page as a file of mode 0600 in the private page folder, removed when
// this goes.
class ForwardingPage final : public platform::PrivateOpening {
 public:
  static std::expected<std::unique_ptr<ForwardingPage>, std::string> write(std::string_view url);
  ~ForwardingPage() override;
  ForwardingPage(const ForwardingPage&) = delete;
  ForwardingPage& operator=(const ForwardingPage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // file:// address of the page.
  std::string file_url() const;

 private:
  explicit ForwardingPage(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zarn::linux_opener
