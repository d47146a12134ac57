/*
 * Shares captures the way a client does and tells whether their files are still stored. The two
 * file makers supply the bytes: a picture that really decodes, and a video that is one only by its
 * beginning. `share` announces the upload, sends the file and any poster to the addresses it was
 * given, and confirms last.
 */
#include "shared_captures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "files/s3_objects.h"
#include "image/png.h"
#include "test_storage.h"

namespace zarn::server::testing {

std::string real_png(std::uint32_t width, std::uint32_t height) {
  // Widening the first factor makes the whole product `size_t`, so it does not overflow in 32
  // bits.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
  auto png = image::encode_png_bgrx(pixels.data(), std::size_t{width} * 4, width, height);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

std::string mp4_file(std::size_t size) {
  // `size` must be at least 16. The literal is split because the f of "ftyp" would otherwise be
  // read as another hex digit of \x20.
  return std::string(
             "\0\0\0\x20"
             "ftypisom\0\0\0\0",
             16) +
         std::string(size - 16, 'm');
}

Shared CaptureSharer::share(const std::string& token, const std::string& file, CaptureKind kind,
                            const std::string& poster, std::uint32_t width, std::uint32_t height) {
  cloud::Metadata metadata{.bytes = file.size(), .width = width, .height = height, .taken_at = taken_at_};
  // A second between captures gives them distinct times in the order they were shared.
  taken_at_ += 1000;
  if (kind == CaptureKind::Video) metadata.duration_ms = 7000;
  auto started = cloud::start_upload(service_.service_config(), token, metadata);
  EXPECT_TRUE(started.has_value());
  if (!started) return {};
  auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(cloud::send_upload(service_.service_config(), started->upload, bytes(file)).has_value());
  if (!poster.empty()) {
    EXPECT_TRUE(started->poster_upload);
    if (started->poster_upload) {
      EXPECT_TRUE(cloud::send_upload(service_.service_config(), *started->poster_upload, bytes(poster)).has_value());
    }
  }
  EXPECT_TRUE(cloud::confirm_upload(service_.service_config(), token, started->id).has_value());
  return {started->id, started->url, file, poster};
}

bool any_file_left(const cloud::testing::ServiceProcess& service, const std::string& id) {
  if (cloud::testing::service_storage() != cloud::testing::ServiceStorage::PostgresAndBucket) {
    return std::filesystem::exists(service.data_folder() / "files" / "captures" / id);
  }
  const s3::ObjectClient bucket(
      s3::Credentials{"S3RVER", "S3RVER", ""},
      s3::Location{std::getenv("ZARN_TEST_S3_ENDPOINT"), "us-east-1", std::getenv("ZARN_TEST_S3_BUCKET")});
  for (const char* role : {"file", "poster", "thumbnail"}) {
    auto size = bucket.object_size("captures/" + id + "/" + role);
    EXPECT_TRUE(size.has_value()) << (size ? "" : size.error());
    // A failed lookup counts as a file left, so an unreachable bucket cannot pass for an empty
    // one.
    if (!size || *size) return true;
  }
  return false;
}

}  // namespace zarn::server::testing
