// POST /upload: a multipart form (Content-Type, key, policy, then the file)
// taken as it arrives. Nothing of the file is stored before its policy is
// checked (signature, expiry, key, type) and its first bytes match its type;
// its size is held to the policy while it arrives.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/identifiers.h"
#include "files/file_signature.h"
#include "files/upload_policy.h"
#include "http/multipart_reader.h"
#include "http/router.h"
#include "records/storage.h"

namespace zarn::server {

class UploadReceiver final : public BodyReceiver {
 public:
  UploadReceiver(Database& db, FileStore& files, std::string_view upload_key, const HttpRequest& head);

  Step receive(std::string_view bytes) override;
  void work() override;
  void finish(HttpResponse& res) override;

 private:
  enum class CurrentPart { None, Field, File };

  Step take_events();
  Step begin_part(const PartHead& part);
  void take_field_data(std::string_view data);
  void take_file_data(std::string_view data);
  void admit();
  bool write(std::string_view data);
  void refuse(int status, std::string code, std::string message);

  Database& db_;
  FileStore& files_;
  const std::string upload_key_;
  std::optional<MultipartReader> reader_;
  std::optional<UploadRefusal> refusal_;
  bool body_ended_ = false;  // the closing delimiter was read

  CurrentPart current_ = CurrentPart::None;
  std::map<std::string, std::string> fields_;
  std::string field_name_;
  bool file_seen_ = false;
  std::string file_type_;  // the file part's own Content-Type

  std::optional<UploadPolicy> policy_;
  std::optional<FileKey> key_;
  std::unique_ptr<PendingFile> pending_;
  std::uint64_t received_ = 0;
  SignatureVerdict verdict_ = SignatureVerdict::NeedMore;
  std::string first_bytes_;  // held back until the verdict
};

}  // namespace zarn::server
