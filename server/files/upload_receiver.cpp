/*
 * Takes a form upload piece by piece through receive(), which feeds the multipart reader and acts
 * on its events. When the file part begins, Step::Work hands over to work(), which must have run
 * before more bytes are received: it sets policy_, key_ and pending_, which the file's data needs.
 * finish() makes the last checks, commits the file, marks it in the database and answers. A
 * problem on the way is kept in refusal_, which stops further processing until finish() reports
 * it.
 */
#include "files/upload_receiver.h"

#include "base/clock.h"
#include "http/http_util.h"

namespace zarn::server {
namespace {

constexpr std::size_t field_max_bytes = 4096;  // one form field of an upload

bool policy_field(std::string_view name) { return name == "Content-Type" || name == "key" || name == "policy"; }

}  // namespace

UploadReceiver::UploadReceiver(Database& db, FileStore& files, std::string_view upload_key, const HttpRequest& head)
    : db_(db), files_(files), upload_key_(upload_key) {
  const auto boundary = multipart_boundary(head.header("Content-Type").value_or(""));
  if (boundary) {
    reader_.emplace(*boundary);
  } else {
    // reader_ stays empty in this case; the refusal makes receive() return before it would use it.
    refuse(400, "not_multipart", "Uploads are multipart form posts.");
  }
}

void UploadReceiver::refuse(int status, std::string code, std::string message) {
  // The first refusal stands, so a later consequence of a problem cannot hide its cause.
  if (refusal_) return;
  refusal_ = UploadRefusal{status, std::move(code), std::move(message)};
  // The rest of the body is read and dropped, so that the answer reaches the client.
  pending_.reset();
  first_bytes_.clear();
}

BodyReceiver::Step UploadReceiver::receive(std::string_view bytes) {
  if (refusal_ || body_ended_) return Step::More;
  reader_->feed(bytes);
  return take_events();
}

BodyReceiver::Step UploadReceiver::take_events() {
  while (!refusal_) {
    switch (reader_->next()) {
      case MultipartReader::Event::NeedMore:
        return Step::More;
      case MultipartReader::Event::End:
        body_ended_ = true;
        return Step::More;
      case MultipartReader::Event::Failed:
        refuse(400, "bad_multipart", "The multipart body could not be read.");
        return Step::More;
      case MultipartReader::Event::PartBegins:
        // Leaving the loop here keeps the file's data unread until admit() has run; the next
        // receive() carries on from this point.
        if (begin_part(reader_->part()) == Step::Work) return Step::Work;
        break;
      case MultipartReader::Event::PartData:
        if (current_ == CurrentPart::File) {
          take_file_data(reader_->data());
        } else {
          take_field_data(reader_->data());
        }
        break;
      case MultipartReader::Event::PartEnds:
        current_ = CurrentPart::None;
        break;
    }
  }
  return Step::More;
}

BodyReceiver::Step UploadReceiver::begin_part(const PartHead& part) {
  // Tested first, so a second file is refused as well as a late field. The fields must come before
  // the file because admit() reads them when it begins.
  if (file_seen_) {
    refuse(400, "unexpected_field", "Nothing may follow the file.");
  } else if (part.name == "file") {
    file_seen_ = true;
    file_type_ = part.content_type;
    current_ = CurrentPart::File;
    // The policy is checked on a worker before a byte of the file is taken.
    return Step::Work;
  } else if (!policy_field(part.name)) {
    refuse(400, "unexpected_field", "Unexpected form field \"" + part.name + "\".");
  } else if (fields_.contains(part.name)) {
    refuse(400, "duplicate_field", "The form field \"" + part.name + "\" is given twice.");
  } else {
    current_ = CurrentPart::Field;
    field_name_ = part.name;
    // Creates the entry even if no data follows, so an empty field counts as present in admit()
    // and as a duplicate when repeated.
    fields_[field_name_];
  }
  return Step::More;
}

void UploadReceiver::take_field_data(std::string_view data) {
  if (current_ != CurrentPart::Field) return;
  std::string& value = fields_[field_name_];
  // The limit is for the whole value, however it is split: 4000 bytes and then 96 fit, 4000 and
  // then 97 are refused.
  if (value.size() + data.size() > field_max_bytes) {
    refuse(400, "field_too_large", "A form field is too long.");
    return;
  }
  value.append(data);
}

void UploadReceiver::work() {
  try {
    admit();
  } catch (...) {
    // An exception becomes an ordinary refusal, so finish() still has an answer to give.
    refuse(500, "server_error", "Something went wrong on the service.");
  }
}

void UploadReceiver::admit() {
  for (const char* name : {"Content-Type", "key", "policy"}) {
    if (!fields_.contains(name)) {
      refuse(400, "missing_field", std::string("The form has no ") + name + ".");
      return;
    }
  }
  auto policy = verify_upload_policy(upload_key_, fields_["policy"], unix_now());
  if (!policy) {
    refuse(policy.error().status, policy.error().code, policy.error().message);
    return;
  }
  // The type must agree in three places: the signed policy, the form field and the file part's own
  // header.
  if (policy->key != fields_["key"] || policy->type != fields_["Content-Type"] || policy->type != file_type_) {
    refuse(403, "policy_mismatch", "The form does not match its upload policy.");
    return;
  }
  key_ = parse_file_key(policy->key);
  if (!key_) {
    refuse(403, "invalid_policy", "The upload policy is not valid.");
    return;
  }
  auto capture = db_.capture(key_->capture_id);
  if (!capture) {
    refuse(404, "not_found", "The capture no longer exists.");
    return;
  }
  const bool poster = key_->role == FileRole::Poster;
  // This spares the client a pointless transfer but settles nothing: the capture can change while
  // the file arrives, so commit() and mark_stored() in finish() decide.
  if (capture->confirmed || (poster ? capture->poster_stored : capture->file_stored)) {
    refuse(409, "already_stored", "This file of the capture has already arrived.");
    return;
  }
  pending_ = files_.begin(policy->key);
  if (!pending_) {
    refuse(500, "storage_error", "The file could not be stored.");
    return;
  }
  // Moved last, since policy->key is still needed above; policy_ is therefore set only when every
  // check has passed.
  policy_ = std::move(*policy);
}

bool UploadReceiver::write(std::string_view data) {
  // An empty piece succeeds without touching the file, as when an empty file reaches finish().
  if (data.empty() || pending_->write(data.data(), data.size())) return true;
  refuse(500, "storage_error", "The file could not be stored.");
  return false;
}

void UploadReceiver::take_file_data(std::string_view data) {
  received_ += data.size();
  // Counted before writing, so the piece that crosses the limit is not stored: with max 10, pieces
  // of 6 and 5 bytes are refused at the second.
  if (received_ > policy_->max) {
    refuse(413, "too_large", "The file is larger than announced.");
    return;
  }
  if (verdict_ == SignatureVerdict::NeedMore) {
    // Only the start of the new piece is copied for the test, as a piece may be far longer than a
    // signature.
    const std::string probe = first_bytes_ + std::string(data.substr(0, signature_bytes));
    verdict_ = check_signature(policy_->type, probe, FileEnd::NotYet);
    if (verdict_ == SignatureVerdict::Mismatch) {
      refuse(415, "wrong_type", std::string(wrong_type_message(policy_->type)));
      return;
    }
    if (verdict_ == SignatureVerdict::NeedMore) {
      first_bytes_.append(data);
      return;
    }
    // The held bytes go out before the current piece, which is not among them yet; otherwise the
    // file would be stored out of order.
    if (!write(first_bytes_)) return;
    first_bytes_.clear();
  }
  write(data);
}

void UploadReceiver::finish(HttpResponse& res) {
  // The order matters: policy_ may be read only once it is known that nothing was refused and a
  // file part was seen, as admit() has then filled it.
  if (!refusal_ && !body_ended_) refuse(400, "bad_multipart", "The multipart body could not be read.");
  if (!refusal_ && !file_seen_) refuse(400, "missing_file", "The form has no file.");
  if (!refusal_ && received_ < policy_->min) refuse(400, "size_mismatch", "The file is smaller than announced.");
  if (!refusal_ && verdict_ == SignatureVerdict::NeedMore) {
    // A file shorter than its signature: all of it is there now.
    if (check_signature(policy_->type, first_bytes_, FileEnd::Reached) != SignatureVerdict::Matches) {
      refuse(415, "wrong_type", std::string(wrong_type_message(policy_->type)));
    } else {
      write(first_bytes_);
    }
  }
  // Tested after the steps above because each of them, the late write included, may have just
  // refused.
  if (refusal_) {
    pending_.reset();
    json_error(res, refusal_->status, refusal_->code, refusal_->message);
    return;
  }
  if (!pending_->commit()) {
    // Another upload to the same key got there first.
    json_error(res, 409, "already_stored", "This file of the capture has already arrived.");
    return;
  }
  // Marked only after the commit, so the database does not name a file that was never stored. If
  // marking fails, the committed file is removed again.
  if (!db_.mark_stored(key_->capture_id, key_->role == FileRole::Poster)) {
    // Deleted or confirmed while the file was on its way.
    files_.remove(policy_->key);
    json_error(res, 409, "gone", "The capture changed while the file arrived.");
    return;
  }
  res.status = 204;
}

}  // namespace zarn::server
