// When the pages give up compositing: only where Mesa would draw in software.
#include <gtest/gtest.h>

#include "shell/rendering.h"

namespace {

using zarn::linux_shell::Rendering;
using zarn::linux_shell::rendering_for;

// Runs one table of cases through rendering_for: without a render node the answer is Software even
// for "0", and with one, of the texts tried, "1", "true", "yes" and "y" turn hardware off.
TEST(Rendering, SoftwareOnlyWithoutACardOrWhenMesaIsToldSo) {
  struct Case {
    std::optional<std::string_view> always_software;
    bool render_node;
    Rendering expected;
  };
  const Case cases[] = {
      {std::nullopt, true, Rendering::Hardware}, {std::nullopt, false, Rendering::Software},
      {"1", true, Rendering::Software},          {"true", true, Rendering::Software},
      {"yes", true, Rendering::Software},        {"y", true, Rendering::Software},
      {"0", true, Rendering::Hardware},          {"false", true, Rendering::Hardware},
      {"", true, Rendering::Hardware},           {"maybe", true, Rendering::Hardware},
      {"0", false, Rendering::Software},
  };
  for (const auto& c : cases) {
    // One loop covers the whole table, and EXPECT lets later rows run after a miss, so the failure
    // text has to name the pair.
    EXPECT_EQ(rendering_for(c.always_software, c.render_node), c.expected)
        << (c.always_software ? std::string(*c.always_software) : "unset") << " render node " << c.render_node;
  }
}

}  // namespace
