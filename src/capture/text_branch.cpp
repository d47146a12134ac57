/*
 * Lets the user select an area of the screen and puts the text found in it on the clipboard. The
 * selected part of the frozen screen becomes a grey picture, which the reader turns into text.
 * add_text_branch registers this for the Text kind and does nothing without a screen service.
 */
#include "capture/text_branch.h"

#include <clocale>
#include <memory>

#include "core/notice.h"

namespace zarn {

using platform::CaptureOutcome;

CaptureOutcome copy_text_from_area(App& app, platform::Screen& screen, image::TextReader& reader) {
  platform::Selection selection = screen.select_area();
  if (selection.is_cancelled()) return CaptureOutcome::cancelled();
  if (selection.is_failed()) return CaptureOutcome::failed(selection.message);
  const platform::ScreenBitmap& frozen = selection.frozen.bitmap;
  const platform::CropRect rect = selection.rect;
  // The preparation below gets the width but not the height, so the bounds are checked here. On a
  // 1920 wide screen, x 1900 with width 20 passes and width 21 fails.
  if (rect.x + rect.width > static_cast<std::uint32_t>(frozen.width()) ||
      rect.y + rect.height > static_cast<std::uint32_t>(frozen.height()))
    return CaptureOutcome::failed(platform::outside_screen);
  const image::GreyPicture picture =
      image::prepare_for_reading(frozen.pixels(), static_cast<std::uint32_t>(frozen.width()), rect);
  // Reading needs only the grey picture, so the screen bitmap is given up first; `frozen` refers
  // to it and must not be used below.
  selection.frozen.bitmap.reset();

  auto text = reader.read(picture);
  if (!text) return CaptureOutcome::failed(text.error());
  // Finding nothing counts as a finished run and leaves the clipboard as it was.
  if (text->empty()) {
    set_notice(app.state, NoticeKind::Info, no_text_found);
    return CaptureOutcome::finished();
  }
  if (app.services.clipboard == nullptr) return CaptureOutcome::failed("The clipboard is not available.");
  if (auto written = app.services.clipboard->write_text(*text); !written)
    return CaptureOutcome::failed(written.error());
  set_notice(app.state, NoticeKind::Info, text_copied);
  return CaptureOutcome::finished();
}

void add_text_branch(CaptureFlows& flows, App& app) {
  if (app.services.screen == nullptr) return;
  // The toolkit has set the locale from the environment by now.
  const char* locale = std::setlocale(LC_MESSAGES, nullptr);
  // Shared with the branch's lambda, which keeps the reader alive after this function returns and
  // reuses it for each run.
  auto reader = std::make_shared<image::TextReader>(image::TextReaderOptions{.locale = locale ? locale : "C"});
  flows.add_branch(CaptureKind::Text, [&app, reader, &screen = *app.services.screen] {
    return copy_text_from_area(app, screen, *reader);
  });
}

}  // namespace zarn
