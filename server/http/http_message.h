// A request as the service's handlers see it (head, whole body, form
// parameters, the parts of the path its route captured) and the answer they
// fill in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/file_reader.h"
#include "http/form_fields.h"
#include "http/request_body.h"
#include "http/request_head.h"

namespace zarn::server {

struct HttpRequest {
  RequestHead head;
  RequestBody body;
  // A GET's (or HEAD's) from its query; any other method's from its form
  // body alone, so that a password or code in the address, which proxies
  // log, is never taken.
  FormFields params;
  std::vector<std::string> path_parts;  // what the route's "{}" segments matched
  std::string client_address;           // the peer, or what a trusted proxy says it is

  const std::string& method() const { return head.method; }
  const std::string& path() const { return head.path; }
  std::optional<std::string_view> header(std::string_view name) const { return head.field(name); }
  std::size_t header_count(std::string_view name) const { return head.field_count(name); }
  // The first value of a parameter, or empty.
  std::string param(std::string_view name) const;
  bool has_param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this file, read as the connection sends it.
  std::unique_ptr<FileReader> file;
  // How long the connection keeps the answer back once it is made, without
  // holding a worker: the answers for an account under a guessing attack.
  std::chrono::milliseconds hold{0};

  // Replaces a header of that name, or adds it.
  void set_header(std::string_view name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
  void set_content(std::string content, std::string_view type);
  void set_file(std::unique_ptr<FileReader> reader, std::string_view type);
};

// The reason phrase of a status code.
std::string_view status_text(int status);

}  // namespace zarn::server
