/*
 * The constructor draws a page of random text into a server pixmap and reads it back once into
 * page_pixels_. From then on a tick's picture is made in two ways: show() has the server compose
 * it in back_ and copy it to the window, while reference_luma and render_bgrx compute it through
 * pixel() without the server. Both ways take the scroll position from scroll_offset and the same
 * counter layout, so a change to what show() draws needs the same change in pixel(). Nothing but
 * ok() is meaningful when the display could not be opened.
 */
#include "scrolling_page.h"

#include <X11/Xutil.h>

#include <cstring>
#include <random>
#include <string>

namespace zarn::bench {
namespace {

constexpr int line_height = 17;
constexpr int margin = 48;

// Word-like runs of letters, so that the page has the edges and the spacing of text.
std::string line_of_words(std::mt19937& random, int characters) {
  static const char* words[] = {"screen", "video",    "capture", "a",      "the",     "of",     "record",
                                 "frame",  "encoder",  "link",    "share",  "seconds", "pointer", "window",
                                 "quick",  "brown",    "fox",     "jumps",  "over",    "lazy",   "dog",
                                 "and",    "to",       "in",      "pixels", "monitor", "upload", "indicator"};
  std::string line;
  while (static_cast<int>(line.size()) < characters) {
    line += words[random() % std::size(words)];
    line += random() % 9 == 0 ? ". " : " ";
  }
  // The loop stops at or past the wanted length, so the cut makes it exact and may fall inside a
  // word.
  line.resize(static_cast<std::size_t>(characters));
  return line;
}

float luma(std::uint32_t rgb, LumaMatrix matrix) {
  const float r = static_cast<float>((rgb >> 16) & 0xff);
  const float g = static_cast<float>((rgb >> 8) & 0xff);
  const float b = static_cast<float>(rgb & 0xff);
  const float full = matrix == LumaMatrix::Bt709 ? 0.2126f * r + 0.7152f * g + 0.0722f * b
                                                 : 0.299f * r + 0.587f * g + 0.114f * b;
  // Each row of weights adds up to 1, so black gives 16 and white 16 + 219 = 235.
  return 16.0f + full * 219.0f / 255.0f;
}

}  // namespace

ScrollingPage::ScrollingPage() {
  display_ = XOpenDisplay(nullptr);
  // The handles stay null and the sizes zero; the destructor makes the same test before it frees
  // anything.
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  width_ = DisplayWidth(display_, screen);
  height_ = DisplayHeight(display_, screen);
  page_height_ = height_ * 3;

  XSetWindowAttributes attributes{};
  // The window manager leaves such a window alone, so it gets no frame and stays at 0, 0 in full
  // size, where screen and page coordinates agree.
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display_, screen);
  window_ = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  // No pointer over the scene, so that both recorders' files compare to the same picture.
  const Pixmap empty = XCreatePixmap(display_, root, 1, 1, 1);
  XColor black{};
  const Cursor invisible = XCreatePixmapCursor(display_, empty, empty, &black, &black, 0, 0);
  XDefineCursor(display_, window_, invisible);
  XFreeCursor(display_, invisible);
  XFreePixmap(display_, empty);

  const auto depth = static_cast<unsigned>(DefaultDepth(display_, screen));
  page_ = XCreatePixmap(display_, root, static_cast<unsigned>(width_), static_cast<unsigned>(page_height_), depth);
  back_ = XCreatePixmap(display_, root, static_cast<unsigned>(width_), static_cast<unsigned>(height_), depth);
  gc_ = XCreateGC(display_, page_, 0, nullptr);
  XSetForeground(display_, gc_, WhitePixel(display_, screen));
  // A new pixmap's contents are undefined, so the paper has to be painted before any text.
  XFillRectangle(display_, page_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(page_height_));
  XFontStruct* font = XLoadQueryFont(display_, "fixed");
  // Without that font the GC keeps its default one and the text is still drawn.
  if (font != nullptr) XSetFont(display_, gc_, font->fid);
  // The fixed seed gives the same words and layout on every run with the same screen size.
  std::mt19937 random(20240501);
  // Counts 6 pixels to a character: a screen 1920 wide gives (1920 - 96) / 6 = 304 characters.
  const int characters = (width_ - 2 * margin) / 6;
  // y is the text's baseline. The first is at 85, well below the counter squares, which end at 40.
  for (int y = line_height * 5; y < page_height_ - line_height; y += line_height) {
    // Paragraphs: now and then an empty line or a short last line, and a heading in blue.
    if (random() % 12 == 0) continue;
    const bool heading = random() % 25 == 0;
    // These are raw pixel values, not colours allocated from a colormap. They, and the read-back
    // below, rely on a visual that lays its pixels out as 0xRRGGBB.
    XSetForeground(display_, gc_, heading ? 0x1f4fbf : 0x202020);
    const std::string text = line_of_words(random, random() % 7 == 0 ? characters / 3 : characters);
    XDrawString(display_, page_, gc_, margin, y, text.c_str(), static_cast<int>(text.size()));
  }
  if (font != nullptr) XFreeFont(display_, font);

  // Reading the page back gives the reference the very glyph shapes the server drew, so no font
  // needs to be rendered here. The mask below drops whatever lies above the 24 colour bits.
  XImage* image = XGetImage(display_, page_, 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(page_height_), AllPlanes, ZPixmap);
  page_pixels_.resize(static_cast<std::size_t>(width_) * page_height_);
  for (int y = 0; y < page_height_; ++y)
    for (int x = 0; x < width_; ++x)
      page_pixels_[static_cast<std::size_t>(y) * width_ + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
  XDestroyImage(image);

  // The window appears only when the page is complete, and XSync returns once the server has
  // handled the requests so far.
  XMapRaised(display_, window_);
  XSync(display_, False);
}

ScrollingPage::~ScrollingPage() {
  if (display_ == nullptr) return;
  XFreeGC(display_, gc_);
  XFreePixmap(display_, page_);
  XFreePixmap(display_, back_);
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

int ScrollingPage::scroll_offset(std::int64_t tick) const {
  // Stays below twice the screen height, so offset plus any screen row is inside the page, which
  // is three screens high. At 1080 rows the range is 2160: tick 1079 gives 2158 and tick 1080
  // jumps back to 0, after 18 s.
  return static_cast<int>((tick * scroll_per_tick) % (page_height_ - height_));
}

// x and y must lie on the screen, as nothing here checks them; offset is scroll_offset(tick),
// passed in so that callers work it out once per picture. It reads only what the constructor
// filled in.
std::uint32_t ScrollingPage::pixel(std::int64_t tick, int offset, int x, int y) const {
  const bool in_counter = x >= counter_left && x < counter_left + counter_bits * counter_square && y >= counter_top &&
                          y < counter_top + counter_square;
  if (!in_counter) return page_pixels_[static_cast<std::size_t>(y + offset) * width_ + x];
  const int bit = (x - counter_left) / counter_square;
  // Square 0 is the leftmost and takes the highest bit, shift 15. Tick 5 is binary 101, so squares
  // 13 and 15 are white and the rest black.
  return ((tick >> (counter_bits - 1 - bit)) & 1) != 0 ? 0xffffff : 0x000000;
}

void ScrollingPage::show(std::int64_t tick) {
  // This overwrites all of back_, so no square of the tick before is left. Copying ignores the
  // foreground colour, which the loop below leaves changed in the shared GC.
  XCopyArea(display_, page_, back_, gc_, 0, scroll_offset(tick), static_cast<unsigned>(width_),
            static_cast<unsigned>(height_), 0, 0);
  for (int bit = 0; bit < counter_bits; ++bit) {
    const bool set = ((tick >> (counter_bits - 1 - bit)) & 1) != 0;
    XSetForeground(display_, gc_, set ? 0xffffff : 0x000000);
    XFillRectangle(display_, back_, gc_, counter_left + bit * counter_square, counter_top, counter_square,
                   counter_square);
  }
  XCopyArea(display_, back_, window_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0);
  // Without the wait the requests could still be in Xlib's buffer on return, and the time
  // PageDrawer takes right after would not tell when the tick was drawn.
  XSync(display_, False);
}

std::vector<float> ScrollingPage::reference_luma(std::int64_t tick, int x, int y, int width, int height,
                                                 LumaMatrix matrix) const {
  std::vector<float> out(static_cast<std::size_t>(width) * height);
  const int offset = scroll_offset(tick);
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      out[static_cast<std::size_t>(row) * width + column] = luma(pixel(tick, offset, x + column, y + row), matrix);
  return out;
}

void ScrollingPage::render_bgrx(std::int64_t tick, int x, int y, int width, int height,
                                std::vector<std::uint8_t>& out) const {
  out.resize(static_cast<std::size_t>(width) * height * 4);
  const int offset = scroll_offset(tick);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::uint32_t rgb = pixel(tick, offset, x + column, y + row);
      std::uint8_t* p = &out[(static_cast<std::size_t>(row) * width + column) * 4];
      // The casts keep the low byte: 0x1f4fbf is stored as bf, 4f, 1f, 0.
      p[0] = static_cast<std::uint8_t>(rgb);
      p[1] = static_cast<std::uint8_t>(rgb >> 8);
      p[2] = static_cast<std::uint8_t>(rgb >> 16);
      p[3] = 0;
    }
  }
}

}  // namespace zarn::bench
