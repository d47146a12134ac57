/*
 * Turns a request body into a typed record in two stages: a strict JSON parse under shared limits,
 * then checks on each member. The first check that fails ends the reading, and its sentence is
 * what start_capture and put_watermark send with a 400. Nothing is stored here, so a refused body
 * leaves no trace in the records.
 */
#include "captures/request_bodies.h"

#include <limits>
#include <optional>

#include "base/crypto.h"
#include "http/http_util.h"
#include "json/strict_json.h"

namespace zarn::server {
namespace {

using nlohmann::json;

// The bodies are flat objects of a few members; anything much larger in
// values than that is refused before it is built in memory.
constexpr strict_json::Limits body_limits{.max_depth = 4, .max_values = 64};

// An unsigned integer member in [min, max].
std::optional<std::uint64_t> number(const json& object, const char* key, std::uint64_t min, std::uint64_t max) {
  auto it = object.find(key);
  // An absent member, a string and a negative or fractional number all end here, so the caller
  // cannot tell them apart from a value out of range.
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool metadata_key(const std::string& key) {
  return key == "bytes" || key == "duration" || key == "height" || key == "kind" || key == "takenAt" || key == "width";
}

}  // namespace

std::expected<CaptureMetadata, std::string> read_capture_metadata(std::string_view body, std::uint64_t max_bytes) {
  auto parsed = strict_json::parse(body, body_limits);
  if (!parsed || !parsed->is_object()) return std::unexpected("The capture metadata is not a JSON object.");
  const json& meta = *parsed;
  // Unknown keys are refused by name before any value is checked; read_watermark, in contrast,
  // ignores them.
  for (const auto& [key, value] : meta.items()) {
    if (!metadata_key(key)) return std::unexpected("Unknown metadata key \"" + key + "\".");
  }
  const auto bytes = number(meta, "bytes", 1, max_bytes);
  const auto width = number(meta, "width", 1, max_dimension);
  const auto height = number(meta, "height", 1, max_dimension);
  const auto taken_at = number(meta, "takenAt", 0, std::numeric_limits<std::int64_t>::max());
  if (!bytes || !width || !height || !taken_at) {
    return std::unexpected("bytes (at most " + std::to_string(max_bytes) +
                           "), width, height and takenAt must be positive integers.");
  }
  CaptureMetadata metadata;
  metadata.bytes = *bytes;
  // The casts lose nothing: number() has already held both sides to max_dimension, 65536.
  metadata.width = static_cast<std::uint32_t>(*width);
  metadata.height = static_cast<std::uint32_t>(*height);
  metadata.taken_at = *taken_at;
  // No kind means a picture, the default of CaptureMetadata; even "picture" spelled out is
  // refused. The contains() test must come first, since a const json object may not be indexed by
  // a missing key.
  if (meta.contains("kind")) {
    if (meta["kind"] != "video") return std::unexpected("The only kind is \"video\".");
    const auto duration = number(meta, "duration", 1, max_duration_ms);
    if (!duration) return std::unexpected("A video needs its duration in milliseconds.");
    metadata.kind = CaptureKind::Video;
    metadata.duration_ms = *duration;
  } else if (meta.contains("duration")) {
    return std::unexpected("Only a video has a duration.");
  }
  return metadata;
}

std::expected<StoredWatermark, std::string> read_watermark(std::string_view body) {
  auto parsed = strict_json::parse(body, body_limits);
  if (!parsed || !parsed->is_object()) return std::unexpected("The watermark is not a JSON object.");
  const json& value = *parsed;
  StoredWatermark w;
  if (auto text = value.find("text"); text != value.end()) {
    // Unlike logo and stamp, a null text is refused. The type is tested first because get_ref
    // throws on a value that is not a string.
    if (!text->is_string() || utf8_length(text->get_ref<const std::string&>()) > max_watermark_text) {
      return std::unexpected("The text must be a string of at most 80 characters.");
    }
    w.text = text->get<std::string>();
  }
  // Null counts as absent, which lets a client send back the nulls get_watermark answers with.
  if (auto logo = value.find("logo"); logo != value.end() && !logo->is_null()) {
    if (!logo->is_string()) return std::unexpected("The logo must be a string or null.");
    const auto& text = logo->get_ref<const std::string&>();
    // The limit counts the URL's text, so a base64 picture inside must stay under three quarters
    // of it, 2,359,296 bytes.
    if (text.size() > max_logo_bytes ||
        !(text.starts_with("data:image/png;") || text.starts_with("data:image/jpeg;"))) {
      return std::unexpected("The logo must be a PNG or JPEG data URL of at most 3 MiB.");
    }
    w.logo = text;
  }
  if (auto stamp = value.find("stamp"); stamp != value.end() && !stamp->is_null()) {
    std::optional<std::string> png;
    // A stamp that is not a string leaves png empty, just as failed decoding does, so one test
    // refuses both.
    if (stamp->is_string()) png = base64_decode(stamp->get_ref<const std::string&>());
    if (!png || png->size() > max_stamp_png_bytes || !png->starts_with("\x89PNG\r\n\x1a\n")) {
      return std::unexpected("The stamp must be a PNG of at most 4 MiB in base64.");
    }
    // The base64 text is kept, not the decoded bytes, and get_watermark returns it as it came.
    w.stamp = stamp->get<std::string>();
  }
  return w;
}

}  // namespace zarn::server
