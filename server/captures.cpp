// The capture API, the upload endpoint and the watermark records.
#include <map>
#include <regex>

#include "json/strict_json.h"
#include "http_util.h"
#include "service.h"

namespace zarn::server {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::int64_t stale_after = 24 * 3600;          // unconfirmed captures are dropped after a day
// 16,777,216 bytes. It becomes the upper bound in a poster's policy, because the client does not
// announce a poster's size.
constexpr std::uint64_t poster_max_bytes = 16u << 20;    // a video's poster picture
constexpr std::size_t field_max_bytes = 4096;            // one form field of an upload
constexpr std::uint64_t max_dimension = 1u << 16;
constexpr std::uint64_t max_duration_ms = 24ull * 3600 * 1000;

std::string file_key(const std::string& id) { return "captures/" + id + "/file"; }
std::string poster_key(const std::string& id) { return "captures/" + id + "/poster"; }
const char* file_type(CaptureKind kind) { return kind == CaptureKind::Video ? "video/mp4" : "image/png"; }

// An unsigned integer member in [min, max].
std::optional<std::uint64_t> number(const json& object, const char* key, std::uint64_t min, std::uint64_t max) {
  auto it = object.find(key);
  // A missing member, a negative number, a fraction and a string all end here, so callers need
  // only one test for an unusable value.
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value < min || value > max) return std::nullopt;
  return value;
}

// What a verified upload policy allows.
struct Policy {
  std::string key;
  std::string type;
  // Both bounds are inclusive byte counts.
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

// Filled in while the form is being read and sent only afterwards. The code points at a string
// literal, so it needs no owner.
struct UploadRefusal {
  int status;
  const char* code;
  std::string message;
};

}  // namespace

// Looks the account up by the token's hash, so the records are never asked with the token itself.
// On failure the 401 answer is already written, so a caller must return at once when it gets
// nullopt.
std::optional<std::int64_t> Service::authenticate(const Request& req, Response& res) {
  auto token_value = bearer_token(req);
  std::optional<std::int64_t> account;
  if (token_value) account = db_.access_account(sha256_hex(*token_value), unix_now());
  if (!account) {
    // A request without a token gets the bare challenge; one whose token was not accepted is told
    // so as well.
    res.set_header("WWW-Authenticate", token_value ? "Bearer error=\"invalid_token\"" : "Bearer");
    json_error(res, 401, "invalid_token", "The access token is missing, unknown, expired or revoked.");
  }
  return account;
}

// Makes the form's policy field: JSON in base64url, a dot, then the HMAC of that encoded text.
// With a lifetime of 900 seconds, a policy made at 1000 carries exp 1900; upload() still takes it
// at 1900 and refuses it at 1901. No copy is kept, so changing upload_key_ makes the policies
// already given out invalid.
std::string Service::upload_policy(const std::string& key, const std::string& type, std::uint64_t min,
                                   std::uint64_t max, std::int64_t now) const {
  const json body = {{"exp", now + settings_.upload_lifetime}, {"key", key}, {"max", max}, {"min", min}, {"type", type}};
  const std::string payload = base64url(body.dump());
  return payload + "." + base64url(hmac_sha256(upload_key_, payload));
}

// The record goes first: an upload that commits after this point then fails mark_stored() and
// removes its own file. The poster key is removed for a picture too, although a picture is given
// no poster upload.
void Service::remove_capture(const Capture& capture) {
  db_.delete_capture(capture.id);
  files_.remove(file_key(capture.id));
  files_.remove(poster_key(capture.id));
}

void Service::sweep_stale_captures(std::int64_t now) {
  // The records get a cut-off time, not an age: with now at 200,000 it is 113,600.
  for (const Capture& capture : db_.stale_captures(now - stale_after)) remove_capture(capture);
}

// Checks all the metadata before adding anything, then stores an unconfirmed capture and answers
// with signed forms for its files. The client posts those to upload() and then calls
// confirm_capture(); a capture left unconfirmed is dropped by a later sweep.
void Service::start_capture(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto parsed = zarn::strict_json::parse(req.body);
  if (!parsed || !parsed->is_object()) {
    json_error(res, 400, "invalid_metadata", "The capture metadata is not a JSON object.");
    return;
  }
  const json& meta = *parsed;
  // Unknown keys are refused by name, so a misspelt optional key fails loudly instead of being
  // ignored.
  for (const auto& [key, value] : meta.items()) {
    if (key != "bytes" && key != "duration" && key != "height" && key != "kind" && key != "takenAt" &&
        key != "width") {
      json_error(res, 400, "invalid_metadata", "Unknown metadata key \"" + key + "\".");
      return;
    }
  }
  const auto bytes = number(meta, "bytes", 1, settings_.max_upload_bytes);
  const auto width = number(meta, "width", 1, max_dimension);
  const auto height = number(meta, "height", 1, max_dimension);
  const auto taken_at = number(meta, "takenAt", 0, std::numeric_limits<std::int64_t>::max());
  if (!bytes || !width || !height || !taken_at) {
    json_error(res, 400, "invalid_metadata",
               "bytes (at most " + std::to_string(settings_.max_upload_bytes) +
                   "), width, height and takenAt must be positive integers.");
    return;
  }
  CaptureKind kind = CaptureKind::Picture;
  std::uint64_t duration = 0;
  // A picture is marked by the absence of "kind", so even "picture" is refused as a value.
  // contains() must come first, because meta is const and [] on a const object needs an existing
  // key.
  if (meta.contains("kind")) {
    if (meta["kind"] != "video") {
      json_error(res, 400, "invalid_metadata", "The only kind is \"video\".");
      return;
    }
    const auto value = number(meta, "duration", 1, max_duration_ms);
    if (!value) {
      json_error(res, 400, "invalid_metadata", "A video needs its duration in milliseconds.");
      return;
    }
    kind = CaptureKind::Video;
    duration = *value;
  } else if (meta.contains("duration")) {
    json_error(res, 400, "invalid_metadata", "Only a video has a duration.");
    return;
  }

  const std::int64_t now = unix_now();
  sweep_stale_captures(now);
  Capture capture;
  // 16 random bytes give 32 hex digits, the form upload() demands inside a key. 24 random bytes
  // give 32 base64url characters.
  capture.id = random_hex(16);
  capture.share = random_token(24);
  capture.account_id = *account;
  capture.kind = kind;
  capture.bytes = *bytes;
  // The cast loses nothing, as number() has already limited both dimensions to 65,536.
  capture.width = static_cast<std::uint32_t>(*width);
  capture.height = static_cast<std::uint32_t>(*height);
  capture.taken_at = *taken_at;
  capture.duration_ms = duration;
  capture.created_at = now;
  // Stored before the answer goes out, since upload() looks the capture up when the file arrives.
  db_.add_capture(capture);

  const std::string& base = settings_.public_url;
  // Key and type stand in the form as plain fields and again inside the signed policy; upload()
  // compares the two.
  auto target = [&](const std::string& key, const char* type, std::uint64_t min, std::uint64_t max) {
    return json{{"url", base + "/upload"},
                {"fields", {{"Content-Type", type}, {"key", key}, {"policy", upload_policy(key, type, min, max, now)}}}};
  };
  // The file's lower and upper bounds are both the announced size: with 5,000 announced, 4,999
  // bytes end as size_mismatch and 5,001 as too_large.
  json started = {{"id", capture.id},
                  {"url", base + "/s/" + capture.share},
                  {"imageUrl", base + "/s/" + capture.share + "/image"},
                  {"upload", target(file_key(capture.id), file_type(kind), capture.bytes, capture.bytes)}};
  if (kind == CaptureKind::Video) started["posterUpload"] = target(poster_key(capture.id), "image/png", 1, poster_max_bytes);
  res.set_header("Location", base + "/v1/captures/" + capture.id);
  json_answer(res, 201, started);
}

void Service::confirm_capture(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  const std::string id = req.matches[1];
  auto capture = db_.capture(id);
  // Another account's capture gets the same answer as an unknown one, so the caller does not learn
  // that the identifier exists.
  if (!capture || capture->account_id != *account) {
    json_error(res, 404, "not_found", "No such capture.");
    return;
  }
  // A capture that is already confirmed skips the update and gets 204 again, so a client may
  // repeat the call after losing the answer.
  if (!capture->confirmed && !db_.confirm_capture(id)) {
    json_error(res, 409, "file_missing", "The capture's file has not arrived.");
    return;
  }
  res.status = 204;
}

void Service::delete_capture(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto capture = db_.capture(req.matches[1].str());
  if (!capture || capture->account_id != *account) {
    json_error(res, 404, "not_found", "No such capture.");
    return;
  }
  remove_capture(*capture);
  res.status = 204;
}

void Service::get_watermark(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  // An account that has stored no watermark gets a default record instead of a 404.
  const StoredWatermark w = db_.watermark(*account).value_or(StoredWatermark{});
  auto optional = [](const std::optional<std::string>& value) { return value ? json(*value).dump() : "null"; };
  // Written by hand to keep the key order text, logo, stamp.
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content("{\"text\":" + json(w.text).dump() + ",\"logo\":" + optional(w.logo) + ",\"stamp\":" +
                      optional(w.stamp) + "}",
                  "application/json");
}

// Builds a whole new record and writes it only after every check has passed, so a refused request
// leaves the stored one as it was. A null logo or stamp counts as missing, but a null text is
// refused. Other members are ignored, unlike in the capture metadata.
void Service::put_watermark(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto parsed = zarn::strict_json::parse(req.body);
  if (!parsed || !parsed->is_object()) {
    json_error(res, 400, "invalid_watermark", "The watermark is not a JSON object.");
    return;
  }
  const json& value = *parsed;
  StoredWatermark w;
  if (auto text = value.find("text"); text != value.end()) {
    // is_string() must come first, because get_ref() throws on a value of another type.
    if (!text->is_string() || utf8_length(text->get_ref<const std::string&>()) > 80) {
      json_error(res, 400, "invalid_watermark", "The text must be a string of at most 80 characters.");
      return;
    }
    w.text = text->get<std::string>();
  }
  if (auto logo = value.find("logo"); logo != value.end() && !logo->is_null()) {
    if (!logo->is_string()) {
      json_error(res, 400, "invalid_watermark", "The logo must be a string or null.");
      return;
    }
    const auto& text = logo->get_ref<const std::string&>();
    // The limit counts the characters of the URL, not the decoded picture, and only the start of
    // the URL is examined.
    if (text.size() > 3'145'728 || !(text.starts_with("data:image/png;") || text.starts_with("data:image/jpeg;"))) {
      json_error(res, 400, "invalid_watermark", "The logo must be a PNG or JPEG data URL of at most 3 MiB.");
      return;
    }
    w.logo = text;
  }
  if (auto stamp = value.find("stamp"); stamp != value.end() && !stamp->is_null()) {
    std::optional<std::string> png;
    if (stamp->is_string()) png = base64_decode(stamp->get_ref<const std::string&>());
    // Here the limit applies to the decoded bytes: a PNG of exactly 4 MiB arrives as 5,592,408
    // base64 characters. The literal is the eight-byte PNG signature.
    if (!png || png->size() > 4'194'304 || !png->starts_with("\x89PNG\r\n\x1a\n")) {
      json_error(res, 400, "invalid_watermark", "The stamp must be a PNG of at most 4 MiB in base64.");
      return;
    }
    // The base64 text is kept as it was sent; the decoded bytes served only for the check.
    w.stamp = stamp->get<std::string>();
  }
  db_.put_watermark(*account, w);
  res.status = 204;
}

// Streams one multipart form into storage. The first callback runs when a part begins and the
// second for each piece of its content. The text fields must precede the file, because admit()
// needs them before any byte is written. The first failure is kept in refusal and the rest of the
// body is skipped; otherwise the file is committed and then marked in the records.
void Service::upload(const Request& req, Response& res, const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) {
    // The body is still unread here, so the connection cannot carry another request.
    res.set_header("Connection", "close");
    json_error(res, 400, "not_multipart", "Uploads are multipart form posts.");
    return;
  }
  std::map<std::string, std::string> fields;
  std::string current;
  bool in_file = false;
  bool file_seen = false;
  std::optional<UploadRefusal> refusal;
  std::optional<Policy> policy;
  std::string capture_id;
  std::unique_ptr<PendingFile> pending;
  std::uint64_t received = 0;

  // Called when the file part begins: nothing of it is stored unless this passes.
  auto admit = [&](const std::string& part_type) -> std::optional<UploadRefusal> {
    for (const char* name : {"Content-Type", "key", "policy"}) {
      if (!fields.contains(name)) return UploadRefusal{400, "missing_field", std::string("The form has no ") + name + "."};
    }
    const std::string& text = fields["policy"];
    // A dot is not in the base64url alphabet, so the first one ends the payload. Without a dot
    // there is no signature and the policy is refused.
    const size_t dot = text.find('.');
    auto signature = dot == std::string::npos ? std::nullopt : base64url_decode(text.substr(dot + 1));
    // The HMAC covers the encoded text as received, so it is checked before anything in the
    // payload is decoded or parsed.
    if (!signature || !same_secret(*signature, hmac_sha256(upload_key_, text.substr(0, dot)))) {
      return UploadRefusal{403, "invalid_policy", "The upload policy is not valid."};
    }
    auto payload = base64url_decode(text.substr(0, dot));
    // With false as its last argument parse() returns a discarded value instead of throwing, and
    // is_object() rejects it. In the test below, [] turns a missing member into null, which fails
    // its type check.
    json body = payload ? json::parse(*payload, nullptr, false) : json();
    if (!body.is_object() || !body["exp"].is_number_integer() || !body["key"].is_string() ||
        !body["type"].is_string() || !body["min"].is_number_unsigned() || !body["max"].is_number_unsigned()) {
      return UploadRefusal{403, "invalid_policy", "The upload policy is not valid."};
    }
    if (body["exp"].get<std::int64_t>() < unix_now()) {
      return UploadRefusal{403, "expired_policy", "The upload policy has expired."};
    }
    Policy p{body["key"], body["type"], body["min"], body["max"]};
    // The signed type must equal both the form field and the file part's own content type.
    if (p.key != fields["key"] || p.type != fields["Content-Type"] || p.type != part_type) {
      return UploadRefusal{403, "policy_mismatch", "The form does not match its upload policy."};
    }
    static const std::regex key_form("captures/([0-9a-f]{32})/(file|poster)");
    std::smatch match;
    // match points into p.key, so its groups are read before p is moved into policy.
    if (!std::regex_match(p.key, match, key_form)) {
      return UploadRefusal{403, "invalid_policy", "The upload policy is not valid."};
    }
    capture_id = match[1];
    auto capture = db_.capture(capture_id);
    if (!capture) return UploadRefusal{404, "not_found", "The capture no longer exists."};
    const bool poster = match[2] == "poster";
    // Once a capture is confirmed it takes no more files, not even a poster that never came.
    if (capture->confirmed || (poster ? capture->poster_stored : capture->file_stored)) {
      return UploadRefusal{409, "already_stored", "This file of the capture has already arrived."};
    }
    pending = files_.begin(p.key);
    if (!pending) return UploadRefusal{500, "storage_error", "The file could not be stored."};
    policy = std::move(p);
    return std::nullopt;
  };

  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        in_file = false;
        if (refusal) return true;  // keep reading so that the answer reaches the client
        if (file_seen) {
          refusal = UploadRefusal{400, "unexpected_field", "Nothing may follow the file."};
        } else if (part.name == "file") {
          file_seen = true;
          refusal = admit(part.content_type);
          in_file = !refusal;
        } else if (part.name != "Content-Type" && part.name != "key" && part.name != "policy") {
          refusal = UploadRefusal{400, "unexpected_field", "Unexpected form field \"" + part.name + "\"."};
        } else if (fields.contains(part.name)) {
          refusal = UploadRefusal{400, "duplicate_field", "The form field \"" + part.name + "\" is given twice."};
        } else {
          current = part.name;
          // Creates the entry even if no content follows, so an empty field counts as given and a
          // second one as a duplicate.
          fields[current];
        }
        return true;
      },
      [&](const char* data, size_t length) {
        if (refusal) return true;
        if (in_file) {
          // Counted before writing, so no more than policy->max bytes reach pending. policy and
          // pending are set here, because in_file is true only after admit() has passed.
          received += length;
          if (received > policy->max) {
            pending.reset();
            refusal = UploadRefusal{413, "too_large", "The file is larger than announced."};
          } else if (!pending->write(data, length)) {
            pending.reset();
            refusal = UploadRefusal{500, "storage_error", "The file could not be stored."};
          }
          return true;
        }
        std::string& value = fields[current];
        // A field may arrive in several pieces, so the sum is tested: 4,000 bytes held and 97 more
        // make 4,097, which is refused.
        if (value.size() + length > field_max_bytes) {
          refusal = UploadRefusal{400, "field_too_large", "A form field is too long."};
        } else {
          value.append(data, length);
        }
        return true;
      });

  if (!refusal && !read) refusal = UploadRefusal{400, "bad_multipart", "The multipart body could not be read."};
  if (!refusal && !file_seen) refusal = UploadRefusal{400, "missing_file", "The form has no file."};
  // With no refusal and a file seen, admit() must have passed, so policy can be used here and
  // pending below.
  if (!refusal && received < policy->min) {
    refusal = UploadRefusal{400, "size_mismatch", "The file is smaller than announced."};
  }
  if (refusal) {
    pending.reset();
    // Part of the body may still be unread, and it must not be taken for the next request.
    if (!read) res.set_header("Connection", "close");
    json_error(res, refusal->status, refusal->code, refusal->message);
    return;
  }
  if (!pending->commit()) {
    // Another upload to the same key got there first.
    json_error(res, 409, "already_stored", "This file of the capture has already arrived.");
    return;
  }
  // Marked only after commit(), so the record does not claim a file that is not yet stored. The
  // key's ending tells which of the two files arrived.
  if (!db_.mark_stored(capture_id, policy->key.ends_with("/poster"))) {
    // Deleted or confirmed while the file was on its way.
    files_.remove(policy->key);
    json_error(res, 409, "gone", "The capture changed while the file arrived.");
    return;
  }
  res.status = 204;
}

}  // namespace zarn::server
