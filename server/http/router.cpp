/*
 * Finds the route for a method and path by trying the routes in the order they were added; the
 * first match wins.
 */
#include "http/router.h"

namespace zarn::server {
namespace {

bool match_pattern(std::string_view pattern, std::string_view path, std::vector<std::string>& parts) {
  // An earlier pattern may have failed after storing some segments.
  parts.clear();
  while (!pattern.empty() && !path.empty()) {
    if (pattern.front() != '/' || path.front() != '/') return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    const std::string_view expected = pattern.substr(0, pattern.find('/'));
    const std::string_view segment = path.substr(0, path.find('/'));
    if (expected == "{}") {
      // "/v1/captures/{}" takes "/v1/captures/42" and yields "42", but refuses "/v1/captures/".
      if (segment.empty()) return false;
      parts.emplace_back(segment);
    } else if (expected != segment) {
      return false;
    }
    pattern.remove_prefix(expected.size());
    path.remove_prefix(segment.size());
  }
  // Both must run out together, so a trailing slash on one side alone is no match.
  return pattern.empty() && path.empty();
}

}  // namespace

void Router::add(Route route) { routes_.push_back(std::move(route)); }

const Route* Router::match(std::string_view method, std::string_view path, std::vector<std::string>& parts) const {
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  for (const Route& route : routes_) {
    // The pointer is into routes_, so a later add() may invalidate it.
    if (route.method == wanted && match_pattern(route.pattern, path, parts)) return &route;
  }
  parts.clear();
  return nullptr;
}

}  // namespace zarn::server
