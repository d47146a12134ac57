/*
 * Parses multipart/form-data piece by piece as the body arrives. The caller feeds bytes, then
 * calls next until it answers NeedMore, End or Failed; the states lead from the preamble through
 * delimiter, part head and part body, and back to the delimiter until the closing one. buffer_
 * keeps the bytes and position_ marks how far they are consumed. A part's data is a view into that
 * buffer, so it must be used before the next feed. Malformed input ends in Failed, which is final.
 */
#include "http/multipart_reader.h"

#include "http/request_head.h"

namespace zarn::server {
namespace {

constexpr std::size_t max_boundary_length = 70;  // RFC 2046

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads "; key=value" parameters after a media type or disposition, values
// being tokens or quoted strings (with backslash escapes). Calls `take` for
// each; stops with false on anything malformed or when `take` refuses.
template <typename Take>
bool read_parameters(std::string_view text, Take take) {
  while (true) {
    text = trim(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text = trim(text.substr(1));
    const std::size_t eq = text.find('=');
    // A trailing ";" is refused here too, as no "=" follows it.
    if (eq == std::string_view::npos) return false;
    const std::string_view key = trim(text.substr(0, eq));
    text = trim(text.substr(eq + 1));
    std::string value;
    if (!text.empty() && text.front() == '"') {
      std::size_t i = 1;
      for (; i < text.size() && text[i] != '"'; ++i) {
        // Skips the backslash and takes the next character literally, so an escaped quote does not
        // end the value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      // The text ran out before a closing quote.
      if (i >= text.size()) return false;
      text.remove_prefix(i + 1);
    } else {
      const std::size_t end = text.find(';');
      value = std::string(trim(text.substr(0, end)));
      // The semicolon is left in place because the next round expects to start on one.
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    }
    if (key.empty() || !take(key, std::move(value))) return false;
  }
}

// Accepts form-data with exactly one name and at most one filename; a repeat is refused rather
// than letting one value override the other. Parameters with other names are read and ignored.
bool read_disposition(std::string_view value, PartHead& part) {
  const std::size_t semicolon = value.find(';');
  if (!same_name(trim(value.substr(0, semicolon)), "form-data")) return false;
  if (semicolon == std::string_view::npos) return false;
  bool has_name = false;
  const bool read = read_parameters(value.substr(semicolon), [&](std::string_view key, std::string text) {
    if (same_name(key, "name")) {
      if (has_name) return false;
      has_name = true;
      part.name = std::move(text);
    } else if (same_name(key, "filename")) {
      if (part.filename) return false;
      part.filename = std::move(text);
    }
    return true;
  });
  return read && has_name;
}

bool read_part_fields(std::string_view lines, PartHead& part) {
  bool has_disposition = false;
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    // The last line comes without a line break, so a missing one ends the loop instead of failing.
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    // Together with the colon check this refuses folded lines: a continuation starts with a blank,
    // which ends up in the name.
    if (name.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    if (same_name(name, "Content-Disposition")) {
      if (has_disposition || !read_disposition(value, part)) return false;
      has_disposition = true;
    } else if (same_name(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  // A part without Content-Disposition has no name to file it under. Other fields are optional,
  // and of several Content-Type fields the last one stays.
  return has_disposition;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  if (!same_name(trim(content_type.substr(0, semicolon)), "multipart/form-data")) return std::nullopt;
  if (semicolon == std::string_view::npos) return std::nullopt;
  std::optional<std::string> boundary;
  const bool read = read_parameters(content_type.substr(semicolon), [&](std::string_view key, std::string value) {
    if (!same_name(key, "boundary")) return true;
    // A second boundary would make it ambiguous where parts end, so the whole header is refused.
    if (boundary) return false;
    boundary = std::move(value);
    return true;
  });
  if (!read || !boundary || boundary->empty() || boundary->size() > max_boundary_length ||
      boundary->find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  return boundary;
}

MultipartReader::MultipartReader(std::string_view boundary)
    : delimiter_("\r\n--" + std::string(boundary)),
      // The body opens with the boundary itself; a line break in front of it
      // lets the first delimiter be found like every other one.
      buffer_("\r\n") {}

void MultipartReader::feed(std::string_view bytes) {
  // Bytes after the closing delimiter or after a failure are dropped, so the buffer does not grow
  // any more.
  if (state_ == State::Done || state_ == State::Failed) return;
  // Consumed bytes are removed here, not in next, which keeps the last data view valid until more
  // input comes.
  buffer_.erase(0, position_);
  position_ = 0;
  buffer_.append(bytes);
}

MultipartReader::Event MultipartReader::fail() {
  state_ = State::Failed;
  buffer_.clear();
  position_ = 0;
  return Event::Failed;
}

MultipartReader::Event MultipartReader::next() {
  data_ = {};
  while (true) {
    // Remembered to tell a step that moved on from one that ran out of input, as both answer
    // NeedMore. read_preamble may run twice this way: first it drops bytes, then it finds nothing
    // to drop and the loop returns.
    const State before = state_;
    const std::size_t from = position_;
    Event event = Event::NeedMore;
    switch (state_) {
      case State::Preamble:
        event = read_preamble();
        break;
      case State::AfterDelimiter:
        event = read_after_delimiter();
        break;
      case State::PartHead:
        event = read_part_head();
        break;
      case State::PartBody:
        event = read_part_body();
        break;
      case State::Done:
        return Event::End;
      case State::Failed:
        return Event::Failed;
    }
    // A step that moved on without an event of its own is followed by the next one.
    if (event != Event::NeedMore || (state_ == before && position_ == from)) return event;
  }
}

MultipartReader::Event MultipartReader::read_preamble() {
  const std::size_t at = pending().find(delimiter_);
  if (at == std::string_view::npos) {
    // Whatever precedes the first delimiter is ignored; keep only what could begin it.
    const std::size_t keep = std::min(pending().size(), delimiter_.size() - 1);
    // For boundary "X" the delimiter is 5 bytes long, so up to 4 are kept: a delimiter split
    // between two feeds is still found.
    position_ = buffer_.size() - keep;
    return Event::NeedMore;
  }
  position_ += at + delimiter_.size();
  state_ = State::AfterDelimiter;
  return Event::NeedMore;
}

MultipartReader::Event MultipartReader::read_after_delimiter() {
  const std::string_view rest = pending();
  // Two bytes decide between the closing "--" and the line break that opens another part.
  if (rest.size() < 2) return Event::NeedMore;
  if (rest.starts_with("--")) {
    state_ = State::Done;
    buffer_.clear();
    position_ = 0;
    return Event::End;
  }
  if (!rest.starts_with("\r\n")) return fail();
  position_ += 2;
  // The part numbered max_parts is still accepted; the one after it fails.
  if (++parts_ > max_parts) return fail();
  part_ = PartHead{};
  state_ = State::PartHead;
  return Event::NeedMore;
}

MultipartReader::Event MultipartReader::read_part_head() {
  const std::string_view rest = pending();
  // A head without fields is just its empty line.
  const std::size_t end = rest.starts_with("\r\n") ? 0 : rest.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // Checked while the end is still missing, so a head that does not finish cannot fill the
    // buffer without limit.
    return rest.size() > max_part_head_bytes ? fail() : Event::NeedMore;
  }
  if (end > max_part_head_bytes) return fail();
  // An empty head still fails in read_part_fields, for want of a disposition.
  const std::string_view lines = end == 0 ? std::string_view{} : rest.substr(0, end);
  if (!read_part_fields(lines, part_)) return fail();
  position_ += end == 0 ? 2 : end + 4;
  state_ = State::PartBody;
  return Event::PartBegins;
}

MultipartReader::Event MultipartReader::read_part_body() {
  const std::string_view rest = pending();
  const std::size_t at = rest.find(delimiter_);
  // Reached once the data before the delimiter is handed out. An empty part comes straight here,
  // so it ends without a PartData event.
  if (at == 0) {
    position_ += delimiter_.size();
    state_ = State::AfterDelimiter;
    return Event::PartEnds;
  }
  // Without a delimiter, the last bytes might be the start of one.
  const std::size_t available = at != std::string_view::npos       ? at
                                : rest.size() >= delimiter_.size() ? rest.size() - (delimiter_.size() - 1)
                                                                   : 0;
  // With a 5-byte delimiter, 8 pending bytes give out 4 and hold back 4; with 4 pending, nothing
  // is certain yet and more input is needed.
  if (available == 0) return Event::NeedMore;
  data_ = rest.substr(0, available);
  position_ += available;
  return Event::PartData;
}

}  // namespace zarn::server
