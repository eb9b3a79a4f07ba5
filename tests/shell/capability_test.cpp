// The main window's permission set: what the page may call among the shell's plugin commands,
// and that everything else is refused before it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>

#include "base/http_scope.h"
#include "core/app.h"
#include "shell/capability.h"
#include "shell/plugins.h"

namespace tolvar {
namespace {

// The total alone would miss a command swapped for one of another plugin, so the count per plugin
// is compared as well. A swap inside one plugin passes both, which leaves single names to the
// cases of the next test. Granting a new command means changing the total and its plugin's count
// together.
TEST(Capability, GrantsExactly118CommandsInTwelvePlugins) {
  const auto& names = granted_plugin_commands();
  EXPECT_EQ(names.size(), 118u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size()) << "a command is listed twice";
  std::map<std::string, int> per_plugin;
  for (auto n : names) {
    ASSERT_EQ(n.substr(0, 7), "plugin:") << n;
    auto bar = n.find('|');
    ASSERT_NE(bar, std::string_view::npos) << n;
    // The plugin's name lies between the seven characters of "plugin:" and the bar: in
    // "plugin:http|fetch" the bar is at 11, so four characters from 7 give "http".
    ++per_plugin[std::string(n.substr(7, bar - 7))];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},   {"event", 4},     {"global-shortcut", 4}, {"http", 5},
      {"image", 5}, {"menu", 22},     {"notification", 17},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4},         {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
}

// A grant is for one whole name, not for a plugin: "unregister_all" of global-shortcut is granted
// while its "register_all" is not. Nothing is trimmed or folded to lower case, so a stray space or
// a capital is enough for a refusal.
TEST(Capability, GrantsAndRefusals) {
  static const struct {
    const char* name;
    bool granted;
  } cases[] = {
      {"plugin:http|fetch", true},
      {"plugin:http|fetch_read_body", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:global-shortcut|unregister_all", true},
      {"plugin:notification|permission_state", true},
      {"plugin:event|listen", true},
      // Window changes, dialogs, files and shell-open are not the page's.
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:dialog|open", false},
      {"plugin:fs|read_file", false},
      {"plugin:shell|open", false},
      {"plugin:opener|open_url", false},
      {"plugin:global-shortcut|register_all", false},
      // Compared byte for byte.
      {"plugin:HTTP|fetch", false},
      {"plugin:http|fetch ", false},
      {" plugin:http|fetch", false},
      {"plugin:http|", false},
      {"plugin:http", false},
      {"http|fetch", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_granted(c.name), c.granted) << c.name;
}

// Through the real dispatch: a refused name answers a failure at once and runs nothing.
TEST(Capability, DispatchRefusesWhatIsNotGranted) {
  AppState app;
  for (const char* name :
       {"plugin:window|set_title", "plugin:fs|write_file", "plugin:http|Fetch"}) {
    int answers = 0;
    std::string error;
    Call call;
    call.name = name;
    call.args = R"({"value":"x"})";
    // The lambda refers to locals of this loop pass, so it relies on the refusal being answered
    // before dispatch_plugin returns. The count read right after the call checks just that, and
    // also that there is no second answer.
    call.reply = [&](Result<Json> r) {
      ++answers;
      ASSERT_FALSE(r.ok());
      error = r.error();
    };
    dispatch_plugin(app, std::move(call));
    EXPECT_EQ(answers, 1) << name;
    EXPECT_EQ(error, std::string(name) + " not allowed") << name;
  }
}

// Recognition looks at the prefix and says nothing about a grant: a bare "plugin:" already counts
// as a plugin call, and whether it may run is left to is_granted.
TEST(Capability, PluginCallsAreRecognisedByTheirPrefixOnly) {
  EXPECT_TRUE(is_plugin_call("plugin:http|fetch"));
  EXPECT_TRUE(is_plugin_call("plugin:"));
  EXPECT_FALSE(is_plugin_call("db_run"));
  EXPECT_FALSE(is_plugin_call("plugin"));
  EXPECT_FALSE(is_plugin_call("Plugin:http|fetch"));
}

// Runs dispatched work in place and records events in the order they were emitted, so a test needs
// no main loop and no window.
class FakeShell : public Shell {
 public:
  std::vector<std::pair<std::string, Json>> events;
  void dispatch(std::function<void()> fn) override { fn(); }
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void show_main_window() override {}
};

// One plugin call as the page makes it, waiting for its answer wherever it comes from.
Result<Json> plugin(AppState& app, const std::string& name, const std::string& args) {
  // The promise is shared with the reply, so an answer that comes after the wait has been given up
  // still finds it alive. It can be set only once: a second answer to the same call would make
  // set_value throw.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  Call call;
  call.name = name;
  call.args = args;
  call.reply = [promise](Result<Json> r) { promise->set_value(std::move(r)); };
  dispatch_plugin(app, std::move(call));
  // A call that is never answered turns into a failed result after 30 seconds, so the test reports
  // it instead of hanging.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return Result<Json>::fail("no answer");
  return future.get();
}

// The answers and refusals of the page-facing protocol in plugins.h.
TEST(PluginProtocol, AnswersAndRefusals) {
  AppState app;
  // A row with an answer must succeed with that JSON, and a row with an error must fail with
  // exactly that text. Rows with neither are called but not compared, because their result is
  // worked out at run time; they are checked after the loop. Cancelling an unknown request answers
  // null, whereas sending it or reading its body fails.
  static const struct {
    const char* name;
    const char* args;
    const char* answer;  // JSON, or null when the call must fail
    const char* error;
  } cases[] = {
      {"plugin:app|name", "{}", R"("Tolvar")", nullptr},
      {"plugin:app|version", "{}", R"("1.0.2")", nullptr},
      {"plugin:app|identifier", "", R"("app.tolvar.desktop")", nullptr},
      {"plugin:menu|new", "{}", nullptr, "plugin:menu|new is not available on this system."},
      {"plugin:http|fetch", "{}", nullptr,
       "invalid args `url` for command `plugin:http|fetch`: command plugin:http|fetch missing "
       "required key url"},
      {"plugin:http|fetch", R"({"url":5})", nullptr,
       "invalid args `url` for command `plugin:http|fetch`: invalid type: integer `5`, expected "
       "a string"},
      {"plugin:http|fetch", R"({"url":"https://api.harvestapp.com/v2","headers":[["A"]]})",
       nullptr,
       "invalid args `headers` for command `plugin:http|fetch`: invalid length 1, expected a "
       "tuple of size 2"},
      {"plugin:http|fetch", R"({"url":"http://api.harvestapp.com/v2/users/me"})", nullptr,
       nullptr},  // error: the scope's refusal, checked below
      {"plugin:http|fetch_send", R"({"rid":987654})", nullptr, "The request 987654 is not open."},
      {"plugin:http|fetch_read_body", R"({"rid":-1})", nullptr, "The request -1 is not open."},
      {"plugin:http|fetch_cancel", R"({"rid":987654})", "null", nullptr},
      {"plugin:notification|notify", R"({"body":"x"})", nullptr,
       "invalid args `title` for command `plugin:notification|notify`: command "
       "plugin:notification|notify missing required key title"},
      {"plugin:global-shortcut|register", R"({"shortcuts":"Ctrl+T"})", nullptr,
       "invalid args `shortcuts` for command `plugin:global-shortcut|register`: invalid type: "
       "string \"Ctrl+T\", expected a sequence"},
      {"plugin:event|listen", R"({"event":"native"})", nullptr, nullptr},  // a number
      {"plugin:event|listen", R"({"event":"bad name"})", nullptr,
       "invalid args `event` for command `plugin:event|listen`: Event name must include only "
       "alphanumeric characters, `-`, `/`, `:` and `_`."},
  };
  for (const auto& c : cases) {
    auto r = plugin(app, c.name, c.args);
    if (c.answer) {
      ASSERT_TRUE(r) << c.name << " " << c.args << ": " << r.error();
      EXPECT_EQ(*r, Json::parse(c.answer)) << c.name << " " << c.args;
    } else if (c.error) {
      ASSERT_FALSE(r) << c.name << " " << c.args;
      EXPECT_EQ(r.error(), c.error) << c.name << " " << c.args;
    }
  }
  auto http =
      plugin(app, "plugin:http|fetch", R"({"url":"http://api.harvestapp.com/v2/users/me"})");
  ASSERT_FALSE(http);
  // The host is the one used with https above, but the URL is plain http. The expected text comes
  // from scope_refusal, so its wording is not repeated here.
  EXPECT_EQ(http.error(), scope_refusal("http://api.harvestapp.com/v2/users/me"));
  auto id = plugin(app, "plugin:event|listen", R"({"event":"native"})");
  ASSERT_TRUE(id);
  // The number itself is not fixed, so only its type is checked.
  EXPECT_TRUE(id->is_number_integer());
}

// An emit without a payload arrives as null. An emit_to aimed at a target other than "main" still
// succeeds but reaches no listener, so "lost" must be absent from the events. Comparing the whole
// list checks the order as well.
TEST(PluginProtocol, PageEventsReachThePageListenersOfThatName) {
  AppState app;
  FakeShell shell;
  app.shell = &shell;
  ASSERT_TRUE(plugin(app, "plugin:event|emit", R"({"event":"tour:done","payload":{"step":3}})"));
  ASSERT_TRUE(plugin(app, "plugin:event|emit", R"({"event":"ping"})"));
  ASSERT_TRUE(plugin(app, "plugin:event|emit_to",
                     R"({"target":"main","event":"to-main","payload":[1]})"));
  ASSERT_TRUE(plugin(app, "plugin:event|emit_to",
                     R"({"target":"other","event":"lost","payload":1})"));
  const std::vector<std::pair<std::string, Json>> expected = {
      {"tour:done", Json{{"step", 3}}}, {"ping", nullptr}, {"to-main", Json::array({1})}};
  EXPECT_EQ(shell.events, expected);
}

// The state depends on the system the test runs on, so either value passes and the three commands
// are checked against each other. With "denied", for example, is_permission_granted must answer
// false and request_permission must answer "denied" again.
TEST(PluginProtocol, NotificationPermissionIsGrantedOrDeniedNeverUndecided) {
  AppState app;
  auto state = plugin(app, "plugin:notification|permission_state", "{}");
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(*state == "granted" || *state == "denied") << *state;
  auto granted = plugin(app, "plugin:notification|is_permission_granted", "{}");
  ASSERT_TRUE(granted);
  EXPECT_EQ(*granted, Json(*state == "granted"));
  EXPECT_EQ(*plugin(app, "plugin:notification|request_permission", "{}"), *state);
}

}  // namespace
}  // namespace tolvar
