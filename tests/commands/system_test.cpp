/*
 * Checks what the program reports about its host and how it applies the light or dark theme. The
 * text functions run over tables of inputs with expected results, and a failing row prints its
 * input. Tests that depend on environment variables change them through a guard that restores them
 * when it leaves scope. Tests that need a display or xdotool skip themselves without it. The
 * backdrop tests pass their JSON through the shared argument reader before the command body, so
 * they pin its error texts too.
 */
#include "commands/system.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/args.h"
#include "os/gl_compositing.h"
#include "os/idle.h"
#include "os/locale.h"

namespace tolvar {
namespace {

// An empty DISPLAY counts as no display, just like an unset one.
bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // A null value unsets the variable, while "" leaves it set but empty; the locale and computer
  // name tests need both cases.
  void set(const char* name, const char* value) {
    remember(name);
    if (value == nullptr)
      unsetenv(name);
    else
      setenv(name, value, 1);
  }
  ~EnvGuard() {
    // Undone newest first, so a name set several times ends at its first saved value. After "on",
    // "off" and null for TOLVAR_COMPOSITING, the steps back are "off", "on", then the value from
    // before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  void remember(const char* name) {
    // The value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. nullopt keeps "was unset" apart from "was empty".
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Locale, PosixNamesBecomeLanguageTags) {
  // The rows pin the shape of a tag: a language of two or three letters, then optionally a region
  // of two letters or three digits, with the case normalised. Anything from "." or "@" on is
  // dropped first, so "C.UTF-8" is treated like "C". Other shapes give an empty tag, not a partial
  // one: "en_" does not become "en".
  struct {
    const char* posix;
    const char* tag;
  } cases[] = {
      {"en_GB.UTF-8", "en-GB"},
      {"en_US.utf8", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"de_DE.ISO-8859-15@euro", "de-DE"},
      {"sr_RS@latin", "sr-RS"},
      {"pt_BR", "pt-BR"},
      {"fr", "fr"},
      {"fr.UTF-8", "fr"},
      {"fil_PH.UTF-8", "fil-PH"},
      {"es_419.UTF-8", "es-419"},
      {"EN_gb", "en-GB"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"english", ""},
      {"en_", ""},
      {"en_GBR", ""},
      {"e1_GB", ""},
      {"en GB", ""},
      {"en_G'B", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_to_language_tag(c.posix), c.tag) << c.posix;
}

TEST(Locale, FirstSetVariableDecides) {
  struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* tag;
  } cases[] = {
      {"de_DE.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8", "de-DE"},
      {nullptr, "fr_FR.UTF-8", "en_GB.UTF-8", "fr-FR"},
      {"", "", "en_GB.UTF-8", "en-GB"},  // set but empty counts as not set
      {nullptr, nullptr, nullptr, ""},
      {"C", nullptr, "en_GB.UTF-8", ""},  // "C" is a choice, not an absence
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the real values are back before the next row starts.
    EnvGuard env;
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(system_locale(), c.tag)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(ComputerName, EnvironmentFirstThenHostName) {
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // A variable that is set decides even when its value is unusable: empty text and invalid UTF-8
  // both give an empty name. Only the unset variable falls back to the host name.
  struct {
    const char* computername;
    std::string expected;
  } cases[] = {
      {"STUDIO-PC", "STUDIO-PC"},
      {"Zoë's laptop", "Zoë's laptop"},
      {"", ""},
      {"bad\xff", ""},
      {nullptr, host},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("COMPUTERNAME", c.computername);
    EXPECT_EQ(computer_name(), c.expected) << (c.computername ? c.computername : "(unset)");
  }
}

// The arguments are pasted into a shell command unquoted, so pass fixed text only. True means exit
// status 0.
bool xdotool(const std::string& args) {
  return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Under the test display: input resets the idle time, and it then grows with the clock. Other
// tests may send input at the same time, which only ever lowers the idle time, so the growth is
// awaited rather than expected after a fixed pause.
TEST(Compositing, MesaSoftwareRenderersAreTold) {
  // The name is searched without regard to case. The Radeon row contains "LLVM" but is hardware,
  // so "LLVM" alone must not match; an empty name counts as hardware too.
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Gallium 0.4 on softpipe", true},
      {"Software Rasterizer (swrast)", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Compositing, EnvironmentSwitchDecides) {
  EnvGuard env;
  // Cleared first so that a value inherited from the shell cannot influence the checks of the
  // other switch.
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", nullptr);
  env.set("TOLVAR_COMPOSITING", "on");
  EXPECT_EQ(compositing_choice(), Compositing::webkit_default);
  env.set("TOLVAR_COMPOSITING", "off");
  EXPECT_EQ(compositing_choice(), Compositing::never);
  // Compositing already off: nothing to decide, and nothing probed.
  env.set("TOLVAR_COMPOSITING", nullptr);
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  EXPECT_EQ(compositing_choice(), Compositing::webkit_default);
  // Otherwise what the GL renderer is decides.
  env.set("WEBKIT_DISABLE_COMPOSITING_MODE", nullptr);
  // The expectation is taken from the machine's own renderer, so the test holds with and without
  // hardware GL.
  const bool software = is_software_gl_renderer(gl_renderer_name());
  EXPECT_EQ(compositing_choice(), software ? Compositing::never : Compositing::webkit_default);
}

TEST(IdleSeconds, MoveWithInput) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(idle_milliseconds().has_value()) << "the test display has the XScreenSaver extension";
  using Clock = std::chrono::steady_clock;

  for (const char* input : {"mousemove 100 100", "mousemove 200 150", "key shift"}) {
    // The server stamps the input before xdotool returns, so the clock starts before it runs.
    const auto since = Clock::now();
    ASSERT_TRUE(xdotool(input));
    // An upper bound for the idle time, cut to whole seconds. With input at 0.05 s and a reading
    // at 2.03 s, the idle time is 1 and this gives 2.
    auto elapsed = [&] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count());
    };
    // After the first round the idle time stood at 2 s or more: this shows the reset.
    std::uint64_t idle = get_idle_seconds();
    ASSERT_LE(idle, elapsed()) << "input resets the idle time: " << input;
    // Polls until two idle seconds are seen, for at most 30 s. Each reading is taken before
    // elapsed() runs, so the bound is never older than the reading.
    while (idle < 2 && Clock::now() - since < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      idle = get_idle_seconds();
      ASSERT_LE(idle, elapsed()) << "whole seconds, never ahead: " << input;
    }
    EXPECT_GE(idle, 2u) << input;
  }
}

// set_backdrop as the command runs it: the row's keys read by the shared reader, then the body.
Result<Json> call_set_backdrop(GtkWindow* window, const std::string& args) {
  static const ArgSpec spec[] = {{"dark", ArgType::boolean},
                                 {"followSystem", ArgType::boolean_or_null}};
  AppState app;
  Call call;
  call.name = "set_backdrop";
  call.args = args;
  call.window = window;
  auto read = Args::read(call, spec);
  // A refused argument ends here, before the command body can touch the settings.
  if (!read) return Result<Json>::fail(read.error());
  return set_backdrop_command(app, read.value(), call);
}

TEST(IdleSeconds, ZeroWithoutADisplay) {
  // An earlier test in the same process may have opened the display through gtk_init_check; the
  // case cannot be checked then.
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "a display is open";
  EXPECT_EQ(get_idle_seconds(), 0u);
}

TEST(Backdrop, NeedsTheCallingWindow) {
  // The arguments are valid, so the error can only come from the null window.
  auto r = call_set_backdrop(nullptr, R"({"dark": true})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "There is no window to set the backdrop of.");
}

TEST(Backdrop, ThemeFollowsTheArguments) {
  if (!have_display()) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkSettings* settings = gtk_widget_get_settings(window);
  auto prefer_dark = [settings] {
    gboolean v = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &v, nullptr);
    return v == TRUE;
  };
  // Read before the loop overwrites the setting; the "system" rows must come back to this value.
  const bool system_choice = prefer_dark();

  struct {
    const char* args;
    const char* outcome;  // "dark", "light", "system", or the failure text
  } cases[] = {
      {R"({"dark": true})", "dark"},
      {R"({"dark": false})", "light"},
      {R"({"dark": true, "followSystem": null})", "dark"},
      {R"({"dark": true, "followSystem": false})", "dark"},
      {R"({"dark": true, "followSystem": true})", "system"},
      {R"({"dark": false, "followSystem": true})", "system"},
      {R"({"dark": true, "followSystem": "yes"})",
       "invalid args `followSystem` for command `set_backdrop`: invalid type: string \"yes\", "
       "expected a boolean"},
      {R"({"followSystem": true})",
       "invalid args `dark` for command `set_backdrop`: command set_backdrop missing required key "
       "dark"},
  };
  for (const auto& c : cases) {
    // Start from the opposite of what the case expects, so that a change is visible.
    const std::string outcome = c.outcome;
    // If the system choice is light, a "system" row starts dark and must end light. Refused rows
    // start light, so a wrongly applied "dark": true would show.
    const bool before = outcome == "light" || (outcome == "system" && !system_choice);
    g_object_set(settings, "gtk-application-prefer-dark-theme", before ? TRUE : FALSE, nullptr);
    auto r = call_set_backdrop(GTK_WINDOW(window), c.args);
    if (outcome == "dark" || outcome == "light" || outcome == "system") {
      ASSERT_TRUE(r.ok()) << c.args << ": " << r.error();
      EXPECT_EQ(r.value(), nullptr);
      const bool expected = outcome == "dark" || (outcome == "system" && system_choice);
      EXPECT_EQ(prefer_dark(), expected) << c.args;
    } else {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error(), outcome);
      EXPECT_EQ(prefer_dark(), before) << "a refused call changes nothing: " << c.args;
    }
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tolvar
