// Multipart bodies fed in pieces of every size: the events must not depend on
// how the body was cut, no part's data may hold a delimiter, and nothing comes
// out that did not go in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "http/multipart_reader.h"

namespace {

struct Reading {
  std::vector<std::string> events;
  std::size_t data_bytes = 0;
};

Reading read(std::string_view boundary, std::string_view body, std::size_t step) {
  using zarn::server::MultipartReader;
  MultipartReader reader(boundary);
  Reading reading;
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::string data;
  bool going = true;
  for (std::size_t at = 0; going && at < body.size(); at += step) {
    reader.feed(body.substr(at, step));
    for (bool more = true; more;) {
      switch (reader.next()) {
        case MultipartReader::Event::NeedMore:
          more = false;
          break;
        case MultipartReader::Event::PartBegins:
          reading.events.push_back("part:" + reader.part().name + ":" + reader.part().filename.value_or("") + ":" +
                                   reader.part().content_type);
          break;
        case MultipartReader::Event::PartData:
          FUZZ_CHECK(!reader.data().empty());
          data += reader.data();
          reading.data_bytes += reader.data().size();
          break;
        case MultipartReader::Event::PartEnds:
          FUZZ_CHECK(data.find(delimiter) == std::string::npos);
          reading.events.push_back("data:" + data);
          data.clear();
          break;
        case MultipartReader::Event::End:
          reading.events.push_back("end");
          more = going = false;
          break;
        case MultipartReader::Event::Failed:
          reading.events.push_back("failed");
          more = going = false;
          break;
      }
    }
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = 1 + data[0] % 97;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first line is the Content-Type; when it names no boundary, a fixed one is used.
  const std::size_t line = input.find('\n');
  const auto named = zarn::server::multipart_boundary(input.substr(0, line));
  const std::string boundary = named.value_or("zarn-boundary");
  const std::string_view body = named ? input.substr(line + 1) : input;
  const Reading whole = read(boundary, body, body.size() + 1);
  const Reading pieces = read(boundary, body, step);
  FUZZ_CHECK(whole.events == pieces.events);
  FUZZ_CHECK(pieces.data_bytes <= body.size());
  return 0;
}
