#pragma once
// Which of the text recognition engine's languages to load: the one of the
// user's locale when its data is installed, and English.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::image {

// The engine's data folder: TESSDATA_PREFIX when set (the engine's own
// variable), else the first of the places Debian's packages use that exists.
std::optional<std::filesystem::path> text_data_folder();

// The engine's name for a locale's language ("de_DE.UTF-8" -> "deu"); empty
// for C, POSIX and languages it does not know by that name.
std::string engine_language(std::string_view locale);

// The languages to load, joined by "+" as the engine takes them: the
// locale's when its data is in `folder`, then English when its data is. Empty
// when neither is installed.
std::string languages_to_load(std::string_view locale, const std::filesystem::path& folder);

// Named in the notice when no language could be loaded.
inline constexpr const char* no_text_data =
    "Could not read text: the English recognition data is not installed (Debian's tesseract-ocr-eng).";

}  // namespace zarn::image
