// multipart/form-data read as it arrives: the bytes of an upload are fed in
// pieces and come out as parts and their data, never gathered whole. Only
// small pieces are kept (a part's head, the bytes that might begin a
// delimiter), so a reader's memory does not grow with the body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::server {

// The boundary of a "multipart/form-data; boundary=…" content type.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct PartHead {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty when the part has none
};

inline constexpr std::size_t max_part_head_bytes = 8192;
inline constexpr std::size_t max_parts = 16;

class MultipartReader {
 public:
  enum class Event {
    NeedMore,    // feed more bytes
    PartBegins,  // part() describes it
    PartData,    // data() holds the next bytes of the current part
    PartEnds,
    End,     // the closing delimiter was read; anything after it is ignored
    Failed,  // the body is not multipart/form-data with this boundary
  };

  explicit MultipartReader(std::string_view boundary);

  void feed(std::string_view bytes);
  // The next event of what was fed. Callers take events until NeedMore, End
  // or Failed before they feed more, which is what bounds the memory.
  Event next();

  const PartHead& part() const { return part_; }
  // Valid until the next feed.
  std::string_view data() const { return data_; }

 private:
  enum class State { Preamble, AfterDelimiter, PartHead, PartBody, Done, Failed };

  Event fail();
  Event read_preamble();
  Event read_after_delimiter();
  Event read_part_head();
  Event read_part_body();
  std::string_view pending() const { return std::string_view(buffer_).substr(position_); }

  std::string delimiter_;  // CR LF "--" boundary
  std::string buffer_;
  std::size_t position_ = 0;
  State state_ = State::Preamble;
  PartHead part_;
  std::size_t parts_ = 0;
  std::string_view data_;
};

}  // namespace zarn::server
