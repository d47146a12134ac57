#pragma once
// A virtual X server of the test's own, so that tests which need the whole
// screen (the pointer, the grabs, the root window) never disturb each other.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zarn::test {

class PrivateX {
 public:
  PrivateX(int width, int height, std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      std::vector<std::string> args = {"Xvfb",   "-displayfd", fd,          "-screen", "0",
                                       geometry, "-noreset",   "-nolisten", "tcp"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", name_.c_str(), 1);
    display_ = XOpenDisplay(name_.c_str());
  }

  ~PrivateX() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!name_.empty()) {
      if (old_display_.empty())
        unsetenv("DISPLAY");
      else
        setenv("DISPLAY", old_display_.c_str(), 1);
    }
  }

  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

  // Runs a command against this server; true when it exited with 0.
  bool run(const std::string& command) const {
    return std::system(("DISPLAY=" + name_ + " " + command + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string old_display_;
  Display* display_ = nullptr;
};

// A colour per pixel that differs from its neighbours in every channel, so an
// image shifted or flipped by one pixel never matches.
using Pattern = std::function<std::uint32_t(int x, int y)>;  // 0xRRGGBB

inline std::uint32_t scrambled(int x, int y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9e3779b1u ^ static_cast<std::uint32_t>(y) * 0x85ebca77u ^ seed;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h & 0xffffff;
}

// Makes the pattern the root window's background, so the server repaints it
// by itself whenever a window above it goes away.
inline void paint_root(Display* display, int width, int height, const Pattern& pattern) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = pattern(x, y);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
  const Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XSync(display, False);
}

// What the screen shows now, as 0xRRGGBB per pixel, read independently of the code under test.
inline std::vector<std::uint32_t> read_screen(Display* display, int width, int height) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
  XDestroyImage(image);
  return out;
}

// Shared-memory segments mapped into this process.
inline int mapped_shm_segments() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return -1;
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps))
    if (std::string(line).find("SYSV") != std::string::npos) ++count;
  std::fclose(maps);
  return count;
}

// Top-level windows on the server (a private server has none of its own).
inline unsigned top_level_windows(Display* display) {
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
  if (children) XFree(children);
  return count;
}

}  // namespace zarn::test
