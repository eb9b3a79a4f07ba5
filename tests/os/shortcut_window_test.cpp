// Global shortcuts: how accelerator texts are read, and under the test display that a
// registered shortcut reaches the page once per press as the "global-shortcut" event, through the
// page's own plugin calls.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "core/app.h"
#include "os/shortcut.h"
#include "shell/plugins.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#undef Status

extern char** environ;

namespace tolvar {
namespace {

TEST(Accelerators, SpellingsOfOneCombinationAreOneShortcut) {
  static const struct {
    const char* a;
    const char* b;
  } same[] = {
      {"Ctrl+Alt+T", "control+alt+t"},
      {"Ctrl+Alt+T", "Alt+CommandOrControl+KeyT"},
      {"Ctrl+Alt+T", "CmdOrCtrl+Option+t"},
      {"Shift+Super+1", "Meta+Shift+Digit1"},
      {"Ctrl+PageUp", "ctrl+pageup"},
      {"Ctrl+Shift+=", "Ctrl+Shift+Equal"},
      {"Ctrl++", "Ctrl+Plus"},
  };
  for (const auto& c : same) {
    auto a = accelerator_keystring(c.a);
    auto b = accelerator_keystring(c.b);
    ASSERT_TRUE(a) << c.a << ": " << a.error();
    ASSERT_TRUE(b) << c.b << ": " << b.error();
    EXPECT_EQ(*a, *b) << c.a << " / " << c.b;
  }
  EXPECT_NE(*accelerator_keystring("Ctrl+Alt+T"), *accelerator_keystring("Ctrl+T"));
  EXPECT_TRUE(accelerator_keystring("F12"));
  EXPECT_TRUE(accelerator_keystring("Ctrl+Alt+F24"));
}

TEST(Accelerators, TextsThatNameNoKeyAreRefused) {
  for (const char* bad : {"", "Ctrl+", "Ctrl+Alt", "Hyper+T", "Ctrl+F25", "Ctrl+F0", "Ctrl+F01",
                          "Ctrl+TT", "Ctrl+Alt+KeyTT", "Ctrl+Alt+T+", "Ctrl + T", "Ctrl+Ä"}) {
    auto k = accelerator_keystring(bad);
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error(), std::string("The shortcut ") + bad + " is not a valid key combination.");
  }
}

struct Emitted {
  std::string event;
  Json payload;
};

class FakeShell : public Shell {
 public:
  std::vector<Emitted> events;
  void dispatch(std::function<void()> fn) override { fn(); }
  void emit(std::string_view event, const Json& payload) override {
    events.push_back({std::string(event), payload});
  }
  void show_main_window() override {}
};

// One plugin call through the page's path; the answer comes at once for these commands.
Result<Json> plugin(AppState& app, const std::string& name, const Json& args) {
  std::optional<Result<Json>> answer;
  Call call;
  call.name = name;
  call.args = args.dump();
  call.reply = [&](Result<Json> r) { answer = std::move(r); };
  dispatch_plugin(app, std::move(call));
  if (!answer) return Result<Json>::fail("no answer");
  return *answer;
}

// Before the toolkit has a display nothing can be grabbed: the registration fails with a sentence.
TEST(GlobalShortcutWindow, FailsCleanlyWithoutADisplay) {
  AppState app;
  auto r = plugin(app, "plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Alt+T"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Global shortcuts are not available on this desktop.");
  EXPECT_EQ(*plugin(app, "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Alt+T"}}),
            Json(false));
}

// xdotool with one of its key commands: "key" (press and release), "keydown" or "keyup".
void xdotool(const char* command, const char* keys) {
  pid_t pid = -1;
  char prog[] = "xdotool";
  std::string c = command;
  std::string k = keys;
  char* argv[] = {prog, c.data(), k.data(), nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool " << command << " " << keys;
}

void press(const char* keys) { xdotool("key", keys); }

// Runs the main loop until `done` holds or `limit` passes.
template <class F>
void pump(F done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(10'000);
  }
}

class ShortcutWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    app.shell = &shell;
  }
  void TearDown() override {
    if (app.shell) (void)plugin(app, "plugin:global-shortcut|unregister_all", Json::object());
  }
  FakeShell shell;
  AppState app;
};

TEST_F(ShortcutWindowTest, PressReachesThePageOnceAsPressed) {
  auto r = plugin(app, "plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Alt+T"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(*plugin(app, "plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+alt+t"}}),
            Json(true));

  press("ctrl+alt+t");
  pump([&] { return !shell.events.empty(); }, std::chrono::seconds(10));
  // Anything a second delivery would bring arrives meanwhile.
  pump([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].event, kShortcutEvent);
  EXPECT_EQ(shell.events[0].payload, (Json{{"shortcut", "Ctrl+Alt+T"}, {"state", "Pressed"}}));

  // Taken twice is refused; released, the press reaches nobody.
  auto twice = plugin(app, "plugin:global-shortcut|register", {{"shortcuts", {"Control+Alt+T"}}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "The shortcut Control+Alt+T is already registered.");
  ASSERT_TRUE(plugin(app, "plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+Alt+T"}}}));
  EXPECT_EQ(*plugin(app, "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Alt+T"}}),
            Json(false));
  press("ctrl+alt+t");
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(shell.events.size(), 1u);
}

// Xlib as the toolkit has loaded it; the tests are not linked against it themselves.
struct Xlib {
  template <class F>
  static F get(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }
  decltype(&XOpenDisplay) open = get<decltype(&XOpenDisplay)>("XOpenDisplay");
  decltype(&XCloseDisplay) close = get<decltype(&XCloseDisplay)>("XCloseDisplay");
  decltype(&XStringToKeysym) keysym = get<decltype(&XStringToKeysym)>("XStringToKeysym");
  decltype(&XKeysymToKeycode) keycode = get<decltype(&XKeysymToKeycode)>("XKeysymToKeycode");
  decltype(&XGrabKey) grab = get<decltype(&XGrabKey)>("XGrabKey");
  decltype(&XSync) sync = get<decltype(&XSync)>("XSync");
  decltype(&XAutoRepeatOn) repeat_on = get<decltype(&XAutoRepeatOn)>("XAutoRepeatOn");
  decltype(&XkbGetAutoRepeatRate) get_repeat_rate =
      get<decltype(&XkbGetAutoRepeatRate)>("XkbGetAutoRepeatRate");
  decltype(&XkbSetAutoRepeatRate) repeat_rate =
      get<decltype(&XkbSetAutoRepeatRate)>("XkbSetAutoRepeatRate");
};

// A key held down with the X server's key repeat on is one press, however long it is held.
TEST_F(ShortcutWindowTest, HeldKeyRunsOnce) {
  Xlib x;
  ASSERT_TRUE(x.open && x.close && x.repeat_on && x.get_repeat_rate && x.repeat_rate && x.sync);
  Display* other = x.open(nullptr);
  ASSERT_NE(other, nullptr);
  // Repeats after 30 ms, every 15 ms: a hold of half a second brings about thirty. The display's
  // own rate comes back afterwards for the tests that type.
  unsigned delay = 0, interval = 0;
  ASSERT_TRUE(x.get_repeat_rate(other, XkbUseCoreKbd, &delay, &interval));
  x.repeat_on(other);
  ASSERT_TRUE(x.repeat_rate(other, XkbUseCoreKbd, 30, 15));
  x.sync(other, False);
  struct Restore {
    Xlib& x;
    Display* display;
    unsigned delay, interval;
    ~Restore() {
      x.repeat_rate(display, XkbUseCoreKbd, delay, interval);
      x.close(display);
    }
  } restore{x, other, delay, interval};

  ASSERT_TRUE(plugin(app, "plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Alt+T"}}}));
  xdotool("keydown", "ctrl+alt+t");
  pump([] { return false; }, std::chrono::milliseconds(500));
  xdotool("keyup", "ctrl+alt+t");
  pump([&] { return !shell.events.empty(); }, std::chrono::seconds(10));
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(shell.events.size(), 1u);

  // Released, the next press runs it again.
  press("ctrl+alt+t");
  pump([&] { return shell.events.size() > 1; }, std::chrono::seconds(10));
  EXPECT_EQ(shell.events.size(), 2u);
}

// A combination another X client holds cannot be taken, and a list is registered all or nothing.
TEST_F(ShortcutWindowTest, HeldByAnotherProgramIsRefused) {
  Xlib x;
  ASSERT_TRUE(x.open && x.close && x.keysym && x.keycode && x.grab && x.sync);
  Display* other = x.open(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode y = x.keycode(other, x.keysym("y"));
  x.grab(other, y, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
         GrabModeAsync);
  x.sync(other, False);

  auto r = plugin(app, "plugin:global-shortcut|register",
                  {{"shortcuts", {"Ctrl+Alt+U", "Ctrl+Alt+Y"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The shortcut Ctrl+Alt+Y could not be registered: another program may be using it.");
  EXPECT_EQ(*plugin(app, "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Alt+U"}}),
            Json(false));

  x.close(other);
  // Once the other program lets go, the same list can be taken.
  pump([] { return false; }, std::chrono::milliseconds(100));
  auto again = plugin(app, "plugin:global-shortcut|register",
                      {{"shortcuts", {"Ctrl+Alt+U", "Ctrl+Alt+Y"}}});
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace tolvar
