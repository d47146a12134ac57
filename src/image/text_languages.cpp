/*
 * Works out which recognition data the engine can load for a locale. TextReader::load first asks
 * for the data folder, then for the languages to load from it, and reports no_text_data if either
 * answer is empty. Nothing is cached here, so data installed later is found by the next call.
 */
#include "image/text_languages.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace zarn::image {
namespace {

namespace fs = std::filesystem;

// ISO 639-1 codes of locales and the engine's ISO 639-2/T data names, for the
// languages Debian packages as tesseract-ocr-*.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> language_names{{
    {"ar", "ara"}, {"bg", "bul"}, {"ca", "cat"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"},
    {"el", "ell"}, {"en", "eng"}, {"es", "spa"}, {"et", "est"}, {"fa", "fas"}, {"fi", "fin"},
    {"fr", "fra"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"},
    {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"}, {"nb", "nor"},
    {"nl", "nld"}, {"nn", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"},
    {"sk", "slk"}, {"sl", "slv"}, {"sr", "srp"}, {"sv", "swe"}, {"tr", "tur"}, {"uk", "ukr"},
}};

// The error code overload keeps a missing or unreadable folder from throwing; it simply counts as
// no data.
bool has_data(const fs::path& folder, std::string_view language) {
  std::error_code ignored;
  return fs::is_regular_file(folder / (std::string(language) + ".traineddata"), ignored);
}

}  // namespace

std::optional<fs::path> text_data_folder() {
  // An empty variable counts as unset. A set one is returned without checking that the folder
  // exists, and the places below are then not tried.
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0')
    return fs::path(prefix);
  for (const char* folder :
       {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"}) {
    std::error_code ignored;
    if (fs::is_directory(folder, ignored)) return fs::path(folder);
  }
  return std::nullopt;
}

std::string engine_language(std::string_view locale) {
  // Without a separator the whole locale is the code; "sr@latin" gives "sr".
  const std::string_view code = locale.substr(0, locale.find_first_of("_.@"));
  if (code == "zh") {
    // Traditional characters in Taiwan and Hong Kong, simplified elsewhere.
    const bool traditional =
        locale.find("_TW") != std::string_view::npos || locale.find("_HK") != std::string_view::npos;
    return traditional ? "chi_tra" : "chi_sim";
  }
  for (const auto& [locale_code, name] : language_names) {
    if (code == locale_code) return std::string(name);
  }
  return {};
}

std::string languages_to_load(std::string_view locale, const fs::path& folder) {
  std::string languages;
  // English is left to the next step, so "en_GB" yields "eng" and not "eng+eng". With both files
  // present "de_DE" yields "deu+eng".
  if (const std::string own = engine_language(locale); !own.empty() && own != "eng" && has_data(folder, own))
    languages = own;
  if (has_data(folder, "eng")) languages += languages.empty() ? "eng" : "+eng";
  return languages;
}

}  // namespace zarn::image
