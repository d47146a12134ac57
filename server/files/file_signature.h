// Whether the first bytes of an uploaded file agree with the type it was
// announced as, so that nothing but a PNG is ever served as image/png and
// nothing but an MP4 as video/mp4 (an HTML page stored as a picture would
// otherwise be served from the service's own origin).
#pragma once

#include <cstddef>
#include <string_view>

namespace zarn::server {

enum class SignatureVerdict { NeedMore, Matches, Mismatch };

// Whether the whole file has been seen, so a short beginning is all there is.
enum class FileEnd { NotYet, Reached };

// The most bytes check_signature ever needs to decide.
inline constexpr std::size_t signature_bytes = 8;

// `first_bytes` is the beginning of the file (at most signature_bytes are
// looked at). A file shorter than the PNG signature passes only if it is a
// beginning of the signature itself: such a file holds nothing a browser could
// take for a page.
SignatureVerdict check_signature(std::string_view type, std::string_view first_bytes, FileEnd end);

// The sentence a client is told when a file is not of its announced type:
// the same whether the service's own upload or the confirmation of a file in
// a bucket finds it out.
std::string_view wrong_type_message(std::string_view type);

}  // namespace zarn::server
