/*
 * Runs im_module_instead over a table of settings, display kinds and probe answers: only an unset,
 * empty or "xim" setting on X11 with a failing probe expects a replacement, the other rows an
 * empty string.
 */
#include "os/input_method.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

bool reached() { return true; }
bool not_reached() { return false; }

// The regression: a Japanese start with no XIM server kept its first frame for good.
TEST(InputMethod, AnUnreachableXimGivesWayToTheSimpleContext) {
  const struct {
    const char* configured;
    bool x11;
    bool (*reachable)();
    const char* instead;
  } cases[] = {
      {nullptr, true, not_reached, "gtk-im-context-simple"},
      {"", true, not_reached, "gtk-im-context-simple"},
      {"xim", true, not_reached, "gtk-im-context-simple"},
      {"xim", true, reached, ""},
      {nullptr, true, reached, ""},
      {"ibus", true, not_reached, ""},
      {"gtk-im-context-simple", true, not_reached, ""},
      {nullptr, false, not_reached, ""},
      {"xim", false, not_reached, ""},
  };
  // The message swaps a null setting for "(unset)", since streaming a null char pointer is
  // undefined behaviour.
  for (const auto& c : cases) {
    EXPECT_EQ(im_module_instead(c.configured, c.x11, c.reachable), c.instead)
        << (c.configured ? c.configured : "(unset)") << " x11=" << c.x11;
  }
}

}  // namespace
}  // namespace tolvar
