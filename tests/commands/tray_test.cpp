/*
 * Checks the tray from its text helpers up to what a tray host reads over D-Bus. Menu building,
 * label cutting, event payloads and item ids are tested as plain functions. The set_tray command
 * then runs against a fake icon placed under kTrayId in the shared registry, which has to be
 * emptied again because other tests use the same id. The last tests create real indicators and
 * play the host by calling this process's own bus objects. Since the same main loop serves those
 * calls, the helpers turn it while they wait.
 */
#include "commands/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/args.h"
#include "shell/app_icon.h"
#include "shell/assets.h"

namespace tolvar {
namespace {

// A tray icon that remembers what it was given and can be told to fail.
class FakeTray final : public TrayIndicator {
 public:
  TrayMenu menu;
  std::string tooltip = "Tolvar";
  bool fail_menu = false;
  bool fail_tooltip = false;
  // Counts accepted menus only; a refused one leaves both this and the stored menu alone.
  int menus_set = 0;

  // The failure switch is tested before anything is stored, so after a refusal the fields still
  // show the last accepted state.
  Status set_menu(const TrayMenu& m) override {
    if (fail_menu) return Status::fail("menu refused");
    menu = m;
    ++menus_set;
    return ok_status();
  }
  Status set_tooltip(std::string_view text) override {
    if (fail_tooltip) return Status::fail("tooltip refused");
    tooltip = std::string(text);
    return ok_status();
  }
};

// A window shell that records what the tray asked of it.
class FakeShell final : public Shell {
 public:
  std::vector<std::pair<std::string, Json>> events;
  int shown = 0;
  // Runs the function at once, so its effects can be checked as soon as the tray call returns.
  void dispatch(std::function<void()> fn) override { fn(); }
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void show_main_window() override { ++shown; }
};

// One line per menu entry: "---" for a separator, "id: text" for an item, "(disabled)" and the
// accelerator appended when they apply.
std::vector<std::string> describe(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const TrayMenuItem& item : menu) {
    if (item.kind == TrayMenuItem::Kind::separator) {
      out.push_back("---");
      continue;
    }
    std::string line = item.id + ": " + item.text;
    // The order of the suffixes matters because the tests compare whole lines: "(disabled)" comes
    // before the accelerator.
    if (!item.enabled) line += " (disabled)";
    if (!item.accelerator.empty()) line += " [" + item.accelerator + "]";
    out.push_back(line);
  }
  return out;
}

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

std::vector<Recent> recents(int n) {
  std::vector<Recent> r;
  // Ids are ten times the position, except that the second is -2, so that a negative id also
  // passes through the menu. recents(3) gives 10, -2 and 30.
  for (int i = 1; i <= n; ++i) r.push_back({i == 2 ? -i : i * 10, "Entry " + std::to_string(i)});
  return r;
}

TEST(TakeChars, CountsCodePointsNotBytesOrUtf16Units) {
  const std::string emoji = "😀";  // 4 bytes, 2 UTF-16 units
  // Sixty emoji are 240 bytes and 120 UTF-16 units, yet they pass a limit of 60 uncut, and only
  // the 61st is dropped. Counting in either of the other units would cut the text early or split a
  // character.
  struct {
    std::string text;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {"", 60, ""},
      {"short", 60, "short"},
      {repeat("a", 60), 60, repeat("a", 60)},
      {repeat("a", 61), 60, repeat("a", 60)},
      {repeat(emoji, 60), 60, repeat(emoji, 60)},
      {repeat(emoji, 61), 60, repeat(emoji, 60)},
      {repeat("é", 70), 60, repeat("é", 60)},
      {"e\u0301x", 1, "e"},  // a combining mark is a code point of its own
      {repeat("x", 200), 120, repeat("x", 120)},
      {"abc", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(take_chars(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST(TrayMenu, TimerStates) {
  using Lines = std::vector<std::string>;
  // These lines end every row's menu, as no recent entries are passed here.
  const Lines tail = {"---", "open: Open Tolvar", "quit: Quit Tolvar"};
  // The status line needs both a running timer and a text; if either is missing, the menu starts
  // with the toggle. The last row shows the status cut from 61 to 60 characters.
  struct {
    bool running;
    std::string status;
    Lines head;
  } cases[] = {
      {false, "", {"toggle: Start timer [Ctrl+Alt+T]"}},
      {true, "Design · 0:42",
       {"status: Design · 0:42 (disabled)", "toggle: Stop timer [Ctrl+Alt+T]"}},
      {true, "", {"toggle: Stop timer [Ctrl+Alt+T]"}},
      {false, "Design · 0:42", {"toggle: Start timer [Ctrl+Alt+T]"}},
      {true, repeat("s", 61),
       {"status: " + repeat("s", 60) + " (disabled)", "toggle: Stop timer [Ctrl+Alt+T]"}},
  };
  for (const auto& c : cases) {
    Lines expected = c.head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(describe(build_tray_menu(c.running, c.status, {})), expected)
        << c.running << " " << c.status;
  }
}

TEST(TrayMenu, RecentEntriesFirstFiveAfterOneSeparator) {
  const std::vector<std::string> five = {
      "restart:10: Entry 1", "restart:-2: Entry 2", "restart:30: Entry 3",
      "restart:40: Entry 4", "restart:50: Entry 5",
  };
  // With no entries the extra separator is left out too, so two separators never stand next to
  // each other. Seven entries give the same menu as five.
  struct {
    int count;
    std::vector<std::string> restarts;
  } cases[] = {
      {0, {}},
      {1, {"restart:10: Entry 1"}},
      {5, five},
      {7, five},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = {"toggle: Start timer [Ctrl+Alt+T]"};
    if (!c.restarts.empty()) {
      expected.push_back("---");
      expected.insert(expected.end(), c.restarts.begin(), c.restarts.end());
    }
    expected.insert(expected.end(), {"---", "open: Open Tolvar", "quit: Quit Tolvar"});
    EXPECT_EQ(describe(build_tray_menu(false, "", recents(c.count))), expected) << c.count;
  }
}

TEST(TrayMenu, LabelsCutToSixtyCharactersWithoutEllipsis) {
  const std::string emoji = "😀";
  auto menu = build_tray_menu(
      false, "", {{1, repeat("L", 61)}, {2, repeat(emoji, 60)}, {INT64_MIN, repeat(emoji, 61)}});
  // Toggle, separator, three restart items, separator, open and quit make eight, which puts the
  // restart items at 2 to 4. The size is asserted first because the indexing below relies on it.
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[2].text, repeat("L", 60));
  EXPECT_EQ(menu[3].text, repeat(emoji, 60));
  // The smallest 64-bit id must keep all its digits, as the id is read back from this text when
  // the item is chosen.
  EXPECT_EQ(menu[4].id, "restart:-9223372036854775808");
  EXPECT_EQ(menu[4].text, repeat(emoji, 60));
}

// set_tray as the command runs it: the row's one key read by the shared reader, then the body.
Result<Json> call_set_tray(AppState& app, const std::string& args) {
  static const ArgSpec spec[] = {{"info", ArgType::tray_info}};
  Call call;
  call.name = "set_tray";
  call.args = args;
  auto read = Args::read(call, spec);
  // A reading error returns before the command body runs, which is why refused info can leave the
  // state, menu and tooltip alone.
  if (!read) return Result<Json>::fail(read.error());
  return set_tray_command(app, read.value(), call);
}

// Registers a fresh fake icon for each test. The registry owns it, and the raw pointer kept here
// is for looking at it and is good only until TearDown.
class SetTray : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<FakeTray>();
    // The pointer must be taken before the move, which leaves the unique_ptr empty.
    tray = fake.get();
    tray_icons().add(kTrayId, std::move(fake));
  }
  // Frees the id again: the next SetUp adds its own fake, and SetTrayWithoutIcon asserts that none
  // is registered.
  void TearDown() override { tray_icons().take(kTrayId); }

  AppState app;
  FakeTray* tray = nullptr;
};

TEST_F(SetTray, StoresRunningAndKeepInTrayTogether) {
  // The stored flag is true only when the timer runs and the tray is to be kept.
  struct {
    bool running, keep, expected;
  } cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    // Starts from the opposite value, so a command that stored nothing would fail the row.
    app.tray = !c.expected;
    // No "status" key is given and the call still succeeds, so it may be left out; a null status
    // is refused, as RefusedInfoChangesNothing shows.
    Json info = {{"running", c.running}, {"tooltip", "Tolvar"}, {"recent", Json::array()},
                 {"keepInTray", c.keep}};
    auto r = call_set_tray(app, Json{{"info", info}}.dump());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), nullptr);
    EXPECT_EQ(app.tray.load(), c.expected) << c.running << " " << c.keep;
  }
}

TEST_F(SetTray, ReplacesMenuAndCutsTooltip) {
  auto r = call_set_tray(
      app, R"({"info": {"running": true, "tooltip": ")" + repeat("t", 200) +
               R"(", "status": "Design · 0:42", "recent": [{"id": 7, "label": "Review"}],
               "keepInTray": true}})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The tooltip has its own limit of 120 characters, against 60 for menu labels.
  EXPECT_EQ(tray->tooltip, repeat("t", 120));
  EXPECT_EQ(describe(tray->menu),
            (std::vector<std::string>{"status: Design · 0:42 (disabled)",
                                      "toggle: Stop timer [Ctrl+Alt+T]", "---",
                                      "restart:7: Review", "---", "open: Open Tolvar",
                                      "quit: Quit Tolvar"}));
}

TEST_F(SetTray, ArrayFormActsLikeTheObject) {
  // The array holds running, tooltip, status, recent and keepInTray in that order, and each recent
  // entry is an id and label pair.
  auto r = call_set_tray(app, R"({"info": [true, "Busy", "S", [[3, "X"]], true]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(app.tray.load());
  EXPECT_EQ(tray->tooltip, "Busy");
  EXPECT_EQ(tray->menu, build_tray_menu(true, "S", {{3, "X"}}));
}

TEST_F(SetTray, RefusedInfoChangesNothing) {
  // In order: the key missing, a null, an array one element short, a null status, a repeated key,
  // and an entry id that is not a whole number. The repeated key is refused even though both
  // values agree.
  const char* cases[] = {
      R"({})",
      R"({"info": null})",
      R"({"info": [false, "T", "", []]})",
      R"({"info": {"running": false, "tooltip": "T", "status": null, "recent": [],
                   "keepInTray": false}})",
      R"({"info": {"running": false, "running": false, "tooltip": "T", "recent": [],
                   "keepInTray": false}})",
      R"({"info": {"running": false, "tooltip": "T", "recent": [{"id": 1.5, "label": "x"}],
                   "keepInTray": false}})",
  };
  for (const char* args : cases) {
    // Rows that carry a full object ask for false, so starting from true would reveal a flag
    // stored before the refusal.
    app.tray = true;
    auto r = call_set_tray(app, args);
    EXPECT_FALSE(r.ok()) << args;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().starts_with("invalid args `info` for command `set_tray`: "))
          << r.error();
    }
    EXPECT_TRUE(app.tray.load()) << args;
    EXPECT_EQ(tray->menus_set, 0) << args;
    EXPECT_EQ(tray->tooltip, "Tolvar") << args;
  }
}

TEST_F(SetTray, FailuresAfterTheStateIsStored) {
  // Running and keepInTray are both true, so the flag to be stored is true in both rounds.
  const TrayInfo info{true, "New tip", "", {}, true};

  tray->fail_menu = true;
  // Calls the inner function directly to pin its order: flag, menu, tooltip. A failing step stops
  // the ones after it but does not undo the ones before.
  auto s = set_tray(app.tray, tray_icons(), info);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "menu refused");
  EXPECT_TRUE(app.tray.load());
  EXPECT_EQ(tray->tooltip, "Tolvar") << "the tooltip is left as it was when the menu fails";

  // Reset so that the second round proves again that the flag is stored before the failure.
  app.tray = false;
  tray->fail_menu = false;
  tray->fail_tooltip = true;
  s = set_tray(app.tray, tray_icons(), info);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "tooltip refused");
  EXPECT_TRUE(app.tray.load());
  // One, not two: the fake refused the first round's menu without counting it, and the second
  // round's menu went through before the tooltip failed.
  EXPECT_EQ(tray->menus_set, 1);
}

TEST(SetTrayWithoutIcon, AnswersNullAndStillStoresTheState) {
  AppState app;
  // A precondition: an icon left registered by another test would make this check the wrong path.
  ASSERT_EQ(tray_icons().find(kTrayId), nullptr);
  auto r = call_set_tray(app, R"({"info": [true, "T", "", [], true]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nullptr);
  EXPECT_TRUE(app.tray.load());
}

TEST(NativeEvent, Payloads) {
  using T = NativeEvent::Type;
  // The text is compared exactly, so key order and spacing count. The toggle event has no entryId
  // although its event carries a 0. The extreme ids must be written as integers: passing through a
  // double would turn 9223372036854775807 into 9223372036854775808.
  struct {
    NativeEvent event;
    const char* text;
  } cases[] = {
      {{T::toggle_timer, 0}, R"({"type":"toggle-timer"})"},
      {{T::restart, 42}, R"({"type":"restart","entryId":42})"},
      {{T::restart, -5}, R"({"type":"restart","entryId":-5})"},
      {{T::restart, INT64_MIN}, R"({"type":"restart","entryId":-9223372036854775808})"},
      {{T::restart, INT64_MAX}, R"({"type":"restart","entryId":9223372036854775807})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(native_payload(c.event), c.text);
    EXPECT_TRUE(Json::accept(native_payload(c.event))) << c.text;
  }
}

TEST(TrayChoices, ByItemId) {
  using A = TrayChoice::Action;
  using T = NativeEvent::Type;
  // The number after "restart:" must fill the rest of the id and fit 64 bits. One sign and leading
  // zeros are accepted, so "+7" and "007" both give 7; spaces, a second sign or a fraction give
  // the default choice, which does nothing. One past either 64-bit limit is refused, not clamped.
  struct {
    const char* id;
    TrayChoice expected;
  } cases[] = {
      {"toggle", {A::native, {T::toggle_timer, 0}}},
      {"open", {A::show_window, {}}},
      {"quit", {A::quit, {}}},
      {"restart:-5", {A::native, {T::restart, -5}}},
      {"restart:+7", {A::native, {T::restart, 7}}},
      {"restart:007", {A::native, {T::restart, 7}}},
      {"restart:9223372036854775807", {A::native, {T::restart, INT64_MAX}}},
      {"restart:-9223372036854775808", {A::native, {T::restart, INT64_MIN}}},
      {"restart:9223372036854775808", {}},
      {"restart:-9223372036854775809", {}},
      {"restart:", {}},
      {"restart:12a", {}},
      {"restart: 5", {}},
      {"restart:5 ", {}},
      {"restart:-", {}},
      {"restart:+-5", {}},
      {"restart:1.0", {}},
      {"status", {}},
      {"Toggle", {}},
      {"toggle ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_choice(c.id), c.expected) << c.id;
}

TEST(TrayChoices, MenuEventsReachTheWindowShell) {
  AppState app;
  FakeShell shell;
  app.shell = &shell;
  on_tray_menu_event(app, "toggle");
  on_tray_menu_event(app, "restart:-5");
  on_tray_menu_event(app, "restart:12a");
  on_tray_menu_event(app, "status");
  on_tray_menu_event(app, "open");
  // Five ids went in, but "restart:12a" and "status" choose nothing and "open" shows the window
  // without an event, so two events remain.
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].first, "native");
  EXPECT_EQ(shell.events[0].second, (Json{{"type", "toggle-timer"}}));
  EXPECT_EQ(shell.events[1].second, (Json{{"type", "restart"}, {"entryId", -5}}));
  EXPECT_EQ(shell.shown, 1);

  // Without a window nothing is sent and nothing fails.
  app.shell = nullptr;
  // One id that would emit and one that would show the window, so both uses of the shell are tried
  // without one.
  on_tray_menu_event(app, "toggle");
  on_tray_menu_event(app, "open");
}

// The system tray itself: there is no tray host on the test display, which must not be an error.
TEST(SystemTray, BuildsWithoutATrayHost) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  AppState app;
  ASSERT_TRUE(create_tray(app).ok());
  TrayIndicator* icon = tray_icons().find(kTrayId);
  ASSERT_NE(icon, nullptr);
  // Uses the array form, with underscores in the status and in a label, against a real indicator.
  auto r = call_set_tray(app, R"({"info": [true, "Design_review 0:42", "Design_review",
                                  [[1, "a_b"], [2, "c"]], true]})");
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  // Goes from a menu with a status line and restart items to the shortest one, so entries have to
  // be removed as well.
  EXPECT_TRUE(icon->set_menu(build_tray_menu(false, "", {})).ok());
  while (gtk_events_pending()) gtk_main_iteration();
  // Removed while app still exists, and so that a later test finds the id free.
  tray_icons().take(kTrayId);
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// Calls a method of this process's own D-Bus objects, turning the main loop until the answer.
GVariant* call_self(GDBusConnection* bus, const char* path, const char* method, GVariant* args,
                    const char* interface = "com.canonical.dbusmenu") {
  // Lives on this stack frame while the callback writes to it, which holds because the function
  // does not return before done is set.
  struct Wait {
    GVariant* answer = nullptr;
    bool done = false;
  } wait;
  // The call is asynchronous because a blocking one would stop the very loop that has to answer
  // it. The 5000 ms timeout also ends in the callback, so the wait below finishes even if nobody
  // answers.
  g_dbus_connection_call(
      bus, g_dbus_connection_get_unique_name(bus), path, interface, method, args,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        // On an error or a timeout the answer is null, and the error itself is dropped.
        w->answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  // A non-null answer belongs to the caller, who must unref it.
  return wait.answer;
}

// One menu entry as read from the bus. The defaults stand for properties the menu leaves out, so
// an entry without "enabled" counts as enabled.
struct Exported {
  int id;
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool shortcut = false;
};

// The top-level entries of an exported menu layout (u(ia{sv}av)).
std::vector<Exported> exported_items(GVariant* layout) {
  std::vector<Exported> out;
  // Child 0 of the layout is the revision and child 1 the root item, which is itself an id, its
  // properties and its children.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is wrapped in a variant and has to be unboxed before its fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    Exported e;
    g_variant_get_child(child, 0, "i", &e.id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* s = nullptr;
    gboolean b = TRUE;
    // "&s" lends a pointer into props, so the text is copied into the entry before props is
    // released below.
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "enabled", "b", &b)) e.enabled = b;
    if (g_variant_lookup(props, "type", "&s", &s)) e.separator = std::string(s) == "separator";
    e.shortcut = g_variant_lookup_value(props, "shortcut", nullptr) != nullptr;
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

// Turns the main loop until `answered` holds: the indicator takes its place on the bus only once
// its own connection is ready.
template <class F>
bool wait_for(F answered) {
  // A deadline of ten seconds on the monotonic clock, which changes to the system time do not
  // move. It is checked between attempts, so an attempt under way can run past it.
  const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answered()) {
    if (g_get_monotonic_time() > end) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // A short pause between attempts keeps the wait from using a full core.
    g_usleep(10'000);
  }
  return true;
}

bool menu_exported(GDBusConnection* bus, const char* path) {
  return wait_for([&] {
    // Asks for the layout from the root item 0, to any depth (-1), with an empty name list for all
    // properties.
    GVariant* layout = call_self(bus, path, "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // No answer yet means the object is not on the bus, so wait_for tries again.
    if (layout == nullptr) return false;
    g_variant_unref(layout);
    return true;
  });
}

// The system tray under the test display, read over the session bus as a tray host reads it.
class SystemTrayOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // GLib shares one session bus connection within a process. That is why call_self can reach the
    // indicator's objects under this connection's unique name.
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, and bus is still null then.
    if (bus != nullptr) g_object_unref(bus);
  }
  GDBusConnection* bus = nullptr;
};

// The system tray's menu as a tray host sees it over D-Bus, and a click on one of its items.
TEST_F(SystemTrayOnBus, ExportsTheMenuAndReportsChoices) {

  // Declared before the icon because the callback holds a reference to it.
  std::vector<std::string> chosen;
  auto icon = create_tray_indicator(
      "tolvar-test", "app.tolvar.desktop", "", "Tolvar",
      build_tray_menu(true, "Design_review", {{-5, "a_b"}}),
      [&chosen](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(icon.ok()) << icon.error();

  // The indicator's id "tolvar-test" appears here as "tolvar_test", since D-Bus object paths do
  // not allow a hyphen.
  const char* path = "/org/ayatana/NotificationItem/tolvar_test/Menu";
  ASSERT_TRUE(menu_exported(bus, path));
  GVariant* layout = call_self(bus, path, "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr) << "the menu is exported at " << path;
  auto items = exported_items(layout);
  g_variant_unref(layout);
  // Status, toggle, separator, one restart item, separator, open and quit; the indexes below
  // follow this order.
  ASSERT_EQ(items.size(), 7u);
  // Underscores are doubled so that tray hosts show them instead of taking them as mnemonics.
  EXPECT_EQ(items[0].label, "Design__review");
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[1].label, "Stop timer");
  // The accelerator travels as a property of its own, so the label above is just "Stop timer".
  EXPECT_TRUE(items[1].shortcut);
  EXPECT_TRUE(items[2].separator);
  EXPECT_EQ(items[3].label, "a__b");
  EXPECT_TRUE(items[4].separator);
  EXPECT_EQ(items[5].label, "Open Tolvar");
  EXPECT_EQ(items[6].label, "Quit Tolvar");

  // Clicked out of menu order, restart item first, so the result shows that choices arrive in the
  // order of the clicks.
  for (int index : {3, 1}) {
    GVariant* r = call_self(bus, path, "Event",
                            g_variant_new("(isvu)", items[index].id, "clicked",
                                          g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }
  // Extra turns that do not block, to deliver a choice that is still queued after the click was
  // answered.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(chosen, (std::vector<std::string>{"restart:-5", "toggle"}));

  icon.value().reset();
}

// A tray host that watches one exported menu: its layout, its revision and the LayoutUpdated
// signals it was sent.
class MenuWatch {
 public:
  // The connection and the path are borrowed, neither referenced nor copied, so both must outlive
  // the watch.
  MenuWatch(GDBusConnection* bus, const char* path) : bus_(bus), path_(path) {
    // A null sender matches any sender, so the interface, signal name and object path do the
    // filtering.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
            gpointer self) { ++static_cast<MenuWatch*>(self)->layout_updates; },
        this, nullptr);
  }
  // The callback holds a pointer to this object, so the subscription must end with it.
  ~MenuWatch() { g_dbus_connection_signal_unsubscribe(bus_, subscription_); }

  // Lets the menu send what it has to send, then reads the layout: a signal sent before the
  // answer arrives before it.
  std::vector<Exported> layout(unsigned* revision = nullptr) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    GVariant* answer = call_self(bus_, path_, "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // Without an answer the list is empty and the caller's revision stays as it was.
    if (answer == nullptr) return {};
    if (revision != nullptr) g_variant_get_child(answer, 0, "u", revision);
    auto items = exported_items(answer);
    g_variant_unref(answer);
    return items;
  }

  // Whether the host's click on the id was taken.
  bool click(int id) {
    GVariant* r = call_self(bus_, path_, "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // A null answer covers an error reply as well as a timeout.
    if (r == nullptr) return false;
    g_variant_unref(r);
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    return true;
  }

  // Public so that a test can set it back to 0 and count only what follows.
  int layout_updates = 0;

 private:
  GDBusConnection* bus_;
  const char* path_;
  guint subscription_ = 0;
};

// Finds the first entry with this label as exported, or -1 if there is none. Separators have an
// empty label, so searching for a text does not hit them.
int id_of(const std::vector<Exported>& items, std::string_view label) {
  for (const Exported& e : items)
    if (e.label == label) return e.id;
  return -1;
}

// Hosts keep the ids of the menu they read: a refresh with the same picture changes none of them
// and sends no new layout, and an entry that stays keeps its id through a changed picture too.
TEST_F(SystemTrayOnBus, MenuIdsStayWhileTheirEntriesStay) {

  std::vector<std::string> chosen;
  const std::vector<Recent> idle_recent = {{1, "Site"}, {2, "Blog"}};
  auto icon = create_tray_indicator("tolvar-ids", "app.tolvar.desktop", "", "Tolvar",
                                    build_tray_menu(false, "", idle_recent),
                                    [&chosen](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(icon.ok()) << icon.error();
  {
    const char* path = "/org/ayatana/NotificationItem/tolvar_ids/Menu";
    ASSERT_TRUE(menu_exported(bus, path));
    // The inner scope ends the watch before the icon is released at the end of the test.
    MenuWatch host(bus, path);
    unsigned revision = 0;
    const auto before = host.layout(&revision);
    // Toggle, separator, Site, Blog, separator, open and quit.
    ASSERT_EQ(before.size(), 7u);
    // Drops the signals sent while the menu was first set up, so the count below belongs to the
    // refresh alone.
    host.layout_updates = 0;

    // The 30-second refresh of an unchanged timer.
    ASSERT_TRUE(icon.value()->set_menu(build_tray_menu(false, "", idle_recent)).ok());
    unsigned after_revision = 0;
    const auto after = host.layout(&after_revision);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id) << i;
    // An unchanged revision tells hosts that the layout they hold is still current.
    EXPECT_EQ(after_revision, revision);
    EXPECT_EQ(host.layout_updates, 0);
    // Uses the id read before the refresh, as a host that saw no new layout would.
    EXPECT_TRUE(host.click(id_of(before, "Start timer")));
    EXPECT_EQ(chosen, std::vector<std::string>{"toggle"});

    // The timer runs: a status line comes, "Site" leaves, "Notes" comes, "Blog" moves up.
    chosen.clear();
    ASSERT_TRUE(icon.value()
                    ->set_menu(build_tray_menu(true, "Running 0:00", {{2, "Blog"}, {3, "Notes"}}))
                    .ok());
    const auto running = host.layout();
    std::vector<std::string> labels;
    for (const Exported& e : running) labels.push_back(e.separator ? "---" : e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Running 0:00", "Stop timer", "---", "Blog",
                                                "Notes", "---", "Open Tolvar", "Quit Tolvar"}));
    // The status line now takes position 0, so the toggle is compared across positions 0 and 1:
    // ids follow the entry, not its place.
    EXPECT_EQ(running[1].id, before[0].id) << "the toggle keeps its id under its new text";
    EXPECT_TRUE(running[1].shortcut);
    EXPECT_EQ(id_of(running, "Blog"), id_of(before, "Blog"));
    // Moved from position 5 to 6 by the added status line, with its id unchanged.
    EXPECT_EQ(id_of(running, "Open Tolvar"), id_of(before, "Open Tolvar"));
    EXPECT_EQ(id_of(running, "Quit Tolvar"), id_of(before, "Quit Tolvar"));
    EXPECT_EQ(id_of(running, "Site"), -1);
    EXPECT_GT(host.layout_updates, 0);

    // Clicks on ids read before the change: the entry that left does nothing.
    host.click(id_of(before, "Site"));
    EXPECT_TRUE(host.click(id_of(before, "Blog")));
    EXPECT_TRUE(host.click(id_of(before, "Start timer")));
    // Three clicks but two choices: the one on "Site" left nothing behind.
    EXPECT_EQ(chosen, (std::vector<std::string>{"restart:2", "toggle"}));

    // Two entries change places: each keeps its id in its new place.
    chosen.clear();
    ASSERT_TRUE(icon.value()
                    ->set_menu(build_tray_menu(true, "Running 0:01", {{3, "Notes"}, {2, "Blog"}}))
                    .ok());
    const auto swapped = host.layout();
    ASSERT_EQ(swapped.size(), 8u);
    EXPECT_EQ(swapped[0].label, "Running 0:01");
    // The status line keeps its id while its text goes from 0:00 to 0:01, so a running clock does
    // not replace the entry.
    EXPECT_EQ(swapped[0].id, running[0].id);
    EXPECT_EQ(swapped[3].label, "Notes");
    EXPECT_EQ(swapped[3].id, id_of(running, "Notes"));
    EXPECT_EQ(swapped[4].label, "Blog");
    EXPECT_EQ(swapped[4].id, id_of(before, "Blog"));
    // Confirms that the kept id still leads to the right entry: 3 for Notes, although Notes now
    // stands where Blog was.
    EXPECT_TRUE(host.click(swapped[3].id));
    EXPECT_EQ(chosen, std::vector<std::string>{"restart:3"});
  }
  // Released while chosen and the bus connection still exist.
  icon.value().reset();
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// A property of this process's tray item, as a tray host reads it.
std::string item_property(GDBusConnection* bus, const char* name) {
  GVariant* answer = call_self(bus, "/org/ayatana/NotificationItem/tolvar", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                               "org.freedesktop.DBus.Properties");
  // A marker text instead of a failure, so that wait_for can go on asking until the item is on the
  // bus.
  if (answer == nullptr) return "(no answer)";
  GVariant* value = nullptr;
  // Unpacking "(v)" gives a new reference to the inner value, so it is released separately from
  // the answer.
  g_variant_get(answer, "(v)", &value);
  // The type is checked first because g_variant_get_string accepts string types only.
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(value, nullptr)
                         : "(not a string)";
  g_variant_unref(value);
  g_variant_unref(answer);
  return text;
}

// The tray points hosts at the program's own icon theme, where the brand mark lies as an SVG.
TEST(SystemTray, ShowsTheBrandMarkFromItsOwnIconTheme) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/tolvar-icon-XXXXXX";
  const std::string runtime = mkdtemp(tmpl);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string saved = old != nullptr ? old : "";
  // Set before the icon is written and the tray created, since both are expected to work below
  // this directory.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  ASSERT_TRUE(write_app_icon_svg(embedded_assets()));
  AppState app;
  ASSERT_TRUE(create_tray(app));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // The item reaches the bus some time after create_tray returns, so its first answer is awaited
  // before the properties are compared.
  ASSERT_TRUE(wait_for([&] { return item_property(bus, "IconName") != "(no answer)"; }));
  const std::string theme = item_property(bus, "IconThemePath");
  const std::string name = item_property(bus, "IconName");
  EXPECT_EQ(theme, runtime + "/app.tolvar.desktop/icons");
  EXPECT_EQ(name, "app.tolvar.desktop");

  // Follows the icon theme layout, in which hosts look up a scalable application icon by name
  // below the theme path.
  const std::string svg = theme + "/hicolor/scalable/apps/" + name + ".svg";
  // Looks only at what kind of image the file is. The returned format belongs to the library and
  // is not freed, unlike the name taken from it below.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(svg.c_str(), nullptr, nullptr);
  ASSERT_NE(format, nullptr) << svg << " is an image";
  gchar* format_name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(format_name, "svg");
  g_free(format_name);
  GError* error = nullptr;
  // Draws the image as well, because a recognised file type does not prove that the content can be
  // rendered.
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 64, 64, &error);
  ASSERT_NE(drawn, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(drawn), 64);
  g_object_unref(drawn);
  // Exactly read and write for the owner: one permission bit more or less fails the test.
  EXPECT_EQ(std::filesystem::status(svg).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The icon goes first, so it no longer points at the theme directory when that is deleted below.
  tray_icons().take(kTrayId);
  g_object_unref(bus);
  saved.empty() ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace tolvar
