// A zarn-cloud with captures shared on it, for the page tests under node
// (pages/): prints one JSON line saying where everything is, then answers
// "left ID" lines on its input with "yes" or "no" (whether any file of the
// capture is still stored, in the folder or the bucket), and stops the
// service when its input ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "service_process.h"
#include "shared_captures.h"
#include "sign_in_helper.h"

using namespace zarn;
using namespace zarn::server::testing;

int main() {
  cloud::testing::ServiceProcess service;
  CaptureSharer sharer(service);
  auto tokens = cloud::testing::sign_in(service.identity_config(), "ada@example.com", "correct horse");
  if (!tokens) {
    std::cerr << "cannot sign in: " << tokens.error() << "\n";
    return 1;
  }
  // The files as uploaded, for comparing byte for byte.
  const auto folder = service.data_folder().parent_path() / "uploaded";
  std::filesystem::create_directories(folder);
  auto keep = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
  };
  nlohmann::json captures = nlohmann::json::array();
  auto add = [&](const Shared& shared, const char* kind) {
    nlohmann::json entry = {
        {"id", shared.id}, {"page", shared.page}, {"kind", kind}, {"file", keep(shared.id + ".file", shared.file)}};
    if (!shared.poster.empty()) entry["poster"] = keep(shared.id + ".poster", shared.poster);
    captures.push_back(entry);
  };
  add(sharer.share(tokens->access_token, real_png(1280, 720), server::CaptureKind::Picture, {}, 1280, 720), "picture");
  add(sharer.share(tokens->access_token, mp4_file(6000), server::CaptureKind::Video, real_png(640, 360), 640, 360),
      "video");
  for (int i = 0; i < 3; ++i) {
    add(sharer.share(tokens->access_token, real_png(400, 300), server::CaptureKind::Picture, {}, 400, 300), "picture");
  }
  if (::testing::Test::HasFailure()) return 1;
  std::cout << nlohmann::json{{"base", service.base_url()},
                              {"email", "ada@example.com"},
                              {"password", "correct horse"},
                              {"captures", captures}}
                   .dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with("left ")) std::cout << (any_file_left(service, line.substr(5)) ? "yes" : "no") << std::endl;
  }
  return 0;
}
