#pragma once
#include <httplib.h>

#include <string>

namespace zarn::flows_test {

// A GET to the reference service's public addresses (share pages and files).
inline std::string http_get(const std::string& url, int* status = nullptr) {
  const std::size_t path_at = url.find('/', url.find("://") + 3);
  httplib::Client client(url.substr(0, path_at));
  auto answer = client.Get(url.substr(path_at));
  if (status != nullptr) *status = answer ? answer->status : -1;
  return answer ? answer->body : std::string();
}

}  // namespace zarn::flows_test
