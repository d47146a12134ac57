#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

int main() {
  int code = zarn::app::run();
  // Threads of unfinished flows end with the process; static destructors must
  // not run underneath them.
  std::fflush(nullptr);
  std::_Exit(code);
}
