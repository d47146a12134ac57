// The small readers zarn-cloud runs on what clients send: request heads,
// forms, multipart bodies, identifiers, byte ranges, file signatures and the
// strict JSON reader's limits. Tables of cases with the expected result.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/identifiers.h"
#include "files/file_signature.h"
#include "http/byte_range.h"
#include "http/form_fields.h"
#include "http/multipart_reader.h"
#include "http/request_head.h"
#include "json/strict_json.h"

namespace zarn::server {
namespace {

// Each case is a head with its closing blank line, paired with the exact error expected, so a
// refusal for the wrong reason also fails.
TEST(RequestHead, FramingAndFormAreReadStrictly) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<HeadError> error;  // none: accepted
  };
  // A repeated Content-Length is refused even when both values agree, and 18446744073709551616 is
  // 2^64, one past the largest 64-bit unsigned number. Chunked bodies are refused with or without
  // a length, under different errors. HTTP/1.1 needs exactly one Host, so none and two give the
  // same error, while HTTP/1.0 may omit it. The NUL case passes a length because a string built
  // from a bare literal would stop at the NUL.
  const Case cases[] = {
      {"plain", "GET /s/a HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt},
      {"length", "PUT /v1/watermark HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n", std::nullopt},
      {"HTTP/1.0 without host", "GET / HTTP/1.0\r\n\r\n", std::nullopt},
      {"length and chunked", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       HeadError::LengthAndEncoding},
      {"chunked alone", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       HeadError::EncodingWithoutLength},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
       HeadError::BadContentLength},
      {"a length list", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\n", HeadError::BadContentLength},
      {"a signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n", HeadError::BadContentLength},
      {"a length of 20 digits", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n",
       HeadError::BadContentLength},
      {"no host", "GET / HTTP/1.1\r\n\r\n", HeadError::MissingHost},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadError::MissingHost},
      {"folded line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", HeadError::Malformed},
      {"space before colon", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\n", HeadError::Malformed},
      {"bare LF in a field", "GET / HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n", HeadError::Malformed},
      {"bare CR in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: b\rc\r\n\r\n", HeadError::Malformed},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: x\r\nX-A: b\0c\r\n\r\n", 38), HeadError::Malformed},
      {"absolute target", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::BadTarget},
      {"escaped NUL in the path", "GET /s/%00 HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::BadTarget},
      {"broken escape", "GET /s/%zz HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::BadTarget},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", HeadError::UnsupportedVersion},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::Malformed},
      {"other expectation", "PUT / HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n\r\n", HeadError::UnknownExpectation},
  };
  for (const Case& c : cases) {
    auto head = parse_request_head(c.head);
    if (c.error) {
      // error() may be read only when there is no value, so this check has to end the test first.
      ASSERT_FALSE(head.has_value()) << c.name;
      EXPECT_EQ(head.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(head.has_value()) << c.name;
    }
  }
  // Host and 100 further fields make 101. Every line is well formed, so only the count can cause
  // the refusal.
  std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 100; ++i) many += "A: b\r\n";
  EXPECT_EQ(parse_request_head(many + "\r\n").error(), HeadError::TooManyFields);
}

TEST(RequestHead, KeepsWhatTheHandlersRead) {
  auto head = parse_request_head(
      "POST /s/a%2Bb/image?x=1&y=%20 HTTP/1.1\r\nHost: x\r\nContent-Length: 42\r\nconnection: Close\r\n"
      "Expect: 100-Continue\r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->method, "POST");
  // The path is stored decoded, so %2B is already a plus sign. The query stays encoded, because
  // decoding it before it is split would turn an escaped '&' or '=' into a separator.
  EXPECT_EQ(head->path, "/s/a+b/image");
  EXPECT_EQ(head->query, "x=1&y=%20");
  EXPECT_EQ(head->content_length, 42u);
  // The values of Connection and Expect match regardless of case, as field names do in the lookups
  // below.
  EXPECT_EQ(head->connection, ConnectionAfter::Close);
  EXPECT_TRUE(head->expects_continue);
  EXPECT_EQ(head->field("CONTENT-length"), "42");
  // A field sent without a value reads as an empty string, which differs from an absent one.
  EXPECT_EQ(head->field("x-empty"), "");
  // The result is the offset just past the blank line: 16 bytes of request line, 9 of Host and 2
  // for the empty line make 27, where the body would start. Without a blank line there is no end
  // yet.
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: x\r\n\r\nrest"), 27u);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: x\r\n"), std::nullopt);
}

TEST(FormFields, DecodeAndRefuseBrokenEscapes) {
  // The empty piece between the two '&' yields no field, while a bare "c" yields one with an empty
  // value. Repeated names are kept in order. Splitting comes before decoding, so %3D can put an
  // equals sign inside a name.
  auto form = parse_form("a=1&b=x+y%21&&c&a=2&e%3D=%3D");
  ASSERT_TRUE(form.has_value());
  const FormFields expected = {{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"a", "2"}, {"e=", "="}};
  EXPECT_EQ(*form, expected);
  EXPECT_EQ(first_value(*form, "a"), "1");
  EXPECT_EQ(first_value(*form, "z"), std::nullopt);
  // A NUL is refused both escaped and raw, with the same error as a broken escape. The raw one
  // needs an explicit length to get past the string constructor.
  const std::vector<std::string> broken_forms = {"a=%", "a=%4", "a=%g1", "%zz=1", "a=%00", std::string("a=b\0c", 5)};
  for (const std::string& broken : broken_forms) {
    EXPECT_EQ(parse_form(broken).error(), FormError::BadEscape) << broken;
  }
  std::string crowded;
  // The bound is inclusive, so this builds 257 fields.
  for (int i = 0; i <= 256; ++i) crowded += "k=v&";
  EXPECT_EQ(parse_form(crowded).error(), FormError::TooManyFields);
  // With PlusSign::Literal a plus stays a plus, whereas parse_form above turns it into a space.
  EXPECT_EQ(percent_decode("a+b%2B", PlusSign::Literal), "a+b+");
}

// Feeds a body in pieces of `step` bytes and writes down the events.
std::vector<std::string> read_multipart(std::string_view boundary, std::string_view body, std::size_t step) {
  MultipartReader reader(boundary);
  std::vector<std::string> events;
  std::string data;
  // Drains the reader after each piece. It returns true when the reader wants more input and false
  // once the body has ended or failed, which stops the feeding loop.
  auto take = [&] {
    while (true) {
      switch (reader.next()) {
        case MultipartReader::Event::NeedMore:
          return true;
        case MultipartReader::Event::PartBegins:
          // A missing filename is written as "-", so it can be told from an empty one.
          events.push_back("part " + reader.part().name + " " + reader.part().filename.value_or("-") + " " +
                           reader.part().content_type);
          break;
        case MultipartReader::Event::PartData:
          // How many data events a part produces may depend on the piece size. Joining them until
          // the part ends makes the result comparable between sizes.
          data += reader.data();
          break;
        case MultipartReader::Event::PartEnds:
          events.push_back("data " + data);
          data.clear();
          break;
        case MultipartReader::Event::End:
          events.push_back("end");
          return false;
        case MultipartReader::Event::Failed:
          events.push_back("failed");
          return false;
      }
    }
  };
  for (std::size_t at = 0; at < body.size(); at += step) {
    // substr shortens the last piece when fewer than step bytes remain.
    reader.feed(body.substr(at, step));
    if (!take()) break;
  }
  // A body that runs out while the reader still wants more leaves neither "end" nor "failed" as
  // the last event.
  return events;
}

TEST(Multipart, PartsComeOutWhateverThePiecesTheBodyArrivesIn) {
  // The file's content holds near misses: "\r\n--z" is only the beginning of a delimiter, and the
  // later "--zb" does not follow a line break. Both must come out as data. The text after the
  // closing "--zb--" must produce no event.
  const std::string body =
      "--zb\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\ncaptures/1\r\n"
      "--zb\r\nContent-Disposition: form-data; name=\"file\"; filename=\"capture\"\r\nContent-Type: image/png\r\n\r\n"
      "\r\n--z\r\n-not-the-boundary--zb\r\n--zb--\r\nepilogue";
  // The first part has no Content-Type, so its line ends in a space followed by nothing.
  const std::vector<std::string> expected = {"part key - ", "data captures/1", "part file capture image/png",
                                             "data \r\n--z\r\n-not-the-boundary--zb", "end"};
  // Single bytes split a delimiter at every position, and the last size delivers the whole body at
  // once.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, body.size()}) {
    EXPECT_EQ(read_multipart("zb", body, step), expected) << "pieces of " << step;
  }
}

TEST(Multipart, MalformedBodiesFail) {
  struct Case {
    const char* name;
    std::string body;
  };
  // A repeated name parameter is refused instead of one being picked. The last case is well formed
  // apart from its 9000-byte header value, so its size is what fails it.
  const Case cases[] = {
      {"no disposition", "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--"},
      {"not form-data", "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--"},
      {"no name", "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--"},
      {"two names", "--b\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nx\r\n--b--"},
      {"unclosed quote", "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b--"},
      {"junk after the delimiter", "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--bjunk"},
      {"a head too large",
       "--b\r\nContent-Disposition: form-data; name=a\r\nX: " + std::string(9000, 'h') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const auto events = read_multipart("b", c.body, 5);
    // back() on an empty vector is undefined, so this has to stop the test first. Only the last
    // event is compared, since events may come before the failure.
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back(), "failed") << c.name;
  }
  std::string crowded;
  // The inclusive bound gives max_parts + 1 valid parts, one too many.
  for (std::size_t i = 0; i <= max_parts; ++i) crowded += "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n";
  EXPECT_EQ(read_multipart("b", crowded + "--b--", 64).back(), "failed");
}

TEST(Multipart, BoundaryOfTheContentType) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=zarn-1f"), "zarn-1f");
  // The media type matches regardless of case, and a quoted boundary loses its quotes but keeps
  // its inner space.
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data;boundary=\"a b\""), "a b");
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(multipart_boundary("text/plain; boundary=x"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary="), std::nullopt);
  // 71 characters is one more than the MIME standard allows for a boundary.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')), std::nullopt);
  // Two boundaries are refused, because another reader of the same header might choose the other
  // one and split the body differently.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=a; boundary=b"), std::nullopt);
}

TEST(Identifiers, OnlyTheServicesOwnShapes) {
  // A capture id is 32 lower-case hex digits. Refusing capitals leaves one spelling per id, which
  // matters as the id becomes part of a storage key.
  EXPECT_TRUE(is_capture_id("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_capture_id("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_capture_id("0123456789abcdef0123456789abcde"));
  // A share is 32 characters of the URL-safe base64 alphabet, so the padding sign is not accepted.
  EXPECT_TRUE(is_share("AZaz09-_AZaz09-_AZaz09-_AZaz09-_"));
  EXPECT_FALSE(is_share("AZaz09-_AZaz09-_AZaz09-_AZaz09-="));
  EXPECT_FALSE(is_share("short"));
  const std::string id = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(file_key(id, FileRole::Poster), "captures/" + id + "/poster");
  // parse_file_key reverses file_key and accepts only the exact shape: an unknown role, an extra
  // segment, a "..", another first folder or a 31-digit id each give no key.
  auto key = parse_file_key("captures/" + id + "/file");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->capture_id, id);
  EXPECT_EQ(key->role, FileRole::File);
  for (const std::string& bad : {"captures/" + id + "/other", "captures/" + id + "/file/x", "captures/../" + id,
                                 "files/" + id + "/file", "captures/" + id.substr(1) + "/file"}) {
    EXPECT_EQ(parse_file_key(bad), std::nullopt) << bad;
  }
}

TEST(ByteRanges, OneRangeOrTheWholeFile) {
  using Kind = ByteRange::Kind;
  struct Case {
    const char* header;
    Kind kind;
    std::uint64_t first, last;
  };
  // The file has 1000 bytes, so offsets run from 0 to 999 and the last one is inclusive. "-100"
  // means the final 100 bytes, 900 to 999; "-5000" asks for more than exist and is cut to the
  // whole length, still as a Part. Starting at 1000 or asking for zero final bytes is
  // unsatisfiable. Several ranges, a reversed range or another unit make the header count as
  // absent.
  const Case cases[] = {
      {"bytes=0-99", Kind::Part, 0, 99},        {"bytes=500-", Kind::Part, 500, 999},
      {"bytes=-100", Kind::Part, 900, 999},     {"bytes=-5000", Kind::Part, 0, 999},
      {"bytes=900-5000", Kind::Part, 900, 999}, {"bytes=1000-", Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", Kind::Unsatisfiable, 0, 0},  {"bytes=0-1,5-6", Kind::Whole, 0, 0},
      {"bytes=5-1", Kind::Whole, 0, 0},         {"items=0-1", Kind::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    const ByteRange range = parse_byte_range(c.header, 1000);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    // Offsets are compared only for a Part; the zeros in the other rows are fillers.
    if (c.kind == Kind::Part) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
}

TEST(FileSignatures, DecideOnTheFirstBytes) {
  using V = SignatureVerdict;
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    FileEnd end;
    V verdict;
  };
  // The same short prefix gives NeedMore while bytes can still arrive and a final verdict once the
  // end is reached: four PNG bytes then match, three MP4 bytes do not. For MP4 the decision rests
  // on "ftyp" after the four leading bytes, so "moov" there is a mismatch. The literal is split
  // after \x18 because a hex escape would otherwise take the 'f' of "ftyp" as another digit.
  const Case cases[] = {
      {"png", "image/png", png + "IHDR", FileEnd::NotYet, V::Matches},
      {"png so far", "image/png", png.substr(0, 4), FileEnd::NotYet, V::NeedMore},
      {"short png file", "image/png", png.substr(0, 4), FileEnd::Reached, V::Matches},
      {"html", "image/png", "<html>", FileEnd::Reached, V::Mismatch},
      {"mp4", "video/mp4",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       FileEnd::NotYet, V::Matches},
      {"mp4 so far", "video/mp4", std::string("\0\0\0", 3), FileEnd::NotYet, V::NeedMore},
      {"short mp4 file", "video/mp4", std::string("\0\0\0", 3), FileEnd::Reached, V::Mismatch},
      {"moov first", "video/mp4",
       std::string("\0\0\0\x18"
                   "moov",
                   8),
       FileEnd::NotYet, V::Mismatch},
      {"another type", "text/html", png, FileEnd::NotYet, V::Mismatch},
  };
  for (const Case& c : cases) EXPECT_EQ(check_signature(c.type, c.bytes, c.end), c.verdict) << c.name;
}

TEST(StrictJson, DepthValuesAndWhatFollowsTheValue) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // 32 nested arrays pass and 33 do not, while brackets inside a string add no depth. The escaped
  // quote checks that the string is not taken as closed early, which would make the brackets after
  // it count. Only white space may follow the value; the NUL cases carry explicit lengths so that
  // the bytes after the NUL reach the parser.
  const Case cases[] = {
      {"depth 32", std::string(32, '[') + std::string(32, ']'), true},
      {"depth 33", std::string(33, '[') + std::string(33, ']'), false},
      {"brackets in strings do not count", "[\"" + std::string(100, '[') + "\"]", true},
      {"an escaped quote keeps the string open", R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", true},
      {"NUL after the value", std::string("{\"a\":1}\0{", 9), false},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7), false},
      {"space after the value", "{\"a\":1} \n", true},
      {"text after the value", "{\"a\":1} x", false},
      {"a key twice", R"({"a":1,"a":2})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(strict_json::parse(c.text).has_value(), c.accepted) << c.name;
  // The array itself counts as a value: "[1,2,3]" makes 4 and just fits, "[1,2,3,4]" makes 5. Both
  // are one level deep, so the depth limit plays no part.
  const strict_json::Limits few{.max_depth = 4, .max_values = 4};
  EXPECT_TRUE(strict_json::parse("[1,2,3]", few).has_value());
  EXPECT_FALSE(strict_json::parse("[1,2,3,4]", few).has_value());
}

}  // namespace
}  // namespace zarn::server
