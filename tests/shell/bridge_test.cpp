#include "shell/bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/task_pool.h"

namespace tolvar {
namespace {

// The protocol over an engine that records what the protocol asks of it and what it answers.
class RecordingEngine final : public BridgeProtocol {
 public:
  explicit RecordingEngine(PageLoads& loads)
      : BridgeProtocol(loads, [this](Call call) { calls.push_back(std::move(call)); }) {}

  std::vector<Call> calls;
  std::vector<std::string> evaluated;
  std::string script;  // the bridge script for the next document
  int window = 0;      // stands for the window calls come from

  // The token the current bridge script gives its document.
  std::string token() const {
    const std::string head = "const token = \"";
    auto at = script.find(head) + head.size();
    return script.substr(at, script.find('"', at) - at);
  }

  struct Answer {
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
    int count = 0;
  };
  // Sends one message and keeps its answers.
  std::shared_ptr<Answer> send(bool from_app_origin, std::optional<std::string> text) {
    auto answer = std::make_shared<Answer>();
    Message m;
    m.from_app_origin = from_app_origin;
    m.text = std::move(text);
    m.resolve = [answer](const std::string& t) { answer->resolved = t, ++answer->count; };
    m.reject = [answer](const char* t) { answer->rejected = t, ++answer->count; };
    receive(std::move(m));
    return answer;
  }

  using BridgeProtocol::committed;
  using BridgeProtocol::navigating;
  using BridgeProtocol::send_event;

 private:
  void set_script_impl(const std::string& s) override { script = s; }
  void eval_impl(const std::string& s) override { evaluated.push_back(s); }
  void* window_impl() override { return &window; }
};

void run_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(BridgeProtocol, RefusesWhatIsNotACallOfOurPage) {
  PageLoads loads;
  RecordingEngine engine(loads);
  engine.navigating();
  engine.committed();
  const std::string live = engine.token() + "\ndb_path\n{}";
  static const struct {
    bool from_app_origin;
    std::optional<std::string> text;
    const char* rejected;
  } cases[] = {
      {false, live, "Refused."},
      {true, std::nullopt, "Refused."},
      {true, "no line feed", "Malformed call."},
      {true, "token\nname only", "Malformed call."},
  };
  for (const auto& c : cases) {
    auto answer = engine.send(c.from_app_origin, c.text);
    EXPECT_EQ(answer->rejected, std::optional<std::string>(c.rejected)) << c.text.value_or("(none)");
    EXPECT_EQ(answer->count, 1) << c.text.value_or("(none)");
  }
  EXPECT_TRUE(engine.calls.empty());
}

TEST(BridgeProtocol, AnswersACallOfAReloadedPageAtOnceWithoutRunningIt) {
  PageLoads loads;
  RecordingEngine engine(loads);
  engine.navigating();
  engine.committed();
  const std::string old_token = engine.token();
  engine.navigating();
  engine.committed();
  ASSERT_NE(engine.token(), old_token);

  auto answer = engine.send(true, old_token + "\ndb_path\n{}");
  EXPECT_EQ(answer->resolved, std::optional<std::string>(encode_reply(Result<Json>::fail(kPageGone))));
  EXPECT_TRUE(engine.calls.empty());
}

TEST(BridgeProtocol, HandsALiveCallOnAndGivesItsFirstAnswerOnTheMainLoop) {
  PageLoads loads;
  RecordingEngine engine(loads);
  engine.navigating();
  engine.committed();
  auto answer = engine.send(true, engine.token() + "\nwrite_text\n{\"path\":\"/a\",\"text\":\"b\"}");
  ASSERT_EQ(engine.calls.size(), 1u);
  Call& call = engine.calls[0];
  EXPECT_EQ(call.name, "write_text");
  EXPECT_EQ(call.args, "{\"path\":\"/a\",\"text\":\"b\"}");
  EXPECT_FALSE(call.bytes_payload);
  EXPECT_EQ(call.load, loads.live());
  EXPECT_EQ(call.window, &engine.window);

  call.reply(Json("first"));
  call.reply(Json("second"));
  EXPECT_EQ(answer->count, 0) << "answered on the main loop, not in place";
  run_main_loop();
  EXPECT_EQ(answer->resolved, std::optional<std::string>(encode_reply(Json("first"))));
  EXPECT_EQ(answer->count, 1);
}

// Stands for the engine's handle of one message (its reply and script context), checking the
// thread of every use and of its release.
struct EngineHandle {
  struct Seen {
    std::thread::id main = std::this_thread::get_id();
    std::atomic<int> given{0}, given_off_main{0}, released{0}, released_off_main{0};
  };
  Seen& seen;
  std::atomic<bool> given{false};
  ~EngineHandle() {
    if (std::this_thread::get_id() != seen.main) ++seen.released_off_main;
    ++seen.released;
    // A release on a worker would leave the main loop below asleep.
    g_main_context_wakeup(nullptr);
  }
  void give() {
    if (std::this_thread::get_id() != seen.main) ++seen.given_off_main;
    ++seen.given;
    given = true;
    given.notify_all();
  }
};

// Pool calls answered from the workers, each worker descheduled after answering until the main
// loop has given the answer, so that it is the last to let go of the call: every answer is given,
// and every handle released, on the main loop; an answer that comes once its page has been
// reloaded is never given.
TEST(BridgeProtocol, ThousandsOfPoolAnswersAreGivenAndReleasedOnTheMainLoopOnly) {
  constexpr int kCalls = 4000;
  PageLoads loads;
  RecordingEngine engine(loads);
  engine.navigating();
  engine.committed();
  EngineHandle::Seen seen;
  std::vector<std::shared_ptr<EngineHandle>> handles;
  // The first quarter's page is reloaded before any answer is given.
  const int gone = kCalls / 4;
  for (int i = 0; i < kCalls; ++i) {
    if (i == gone) {
      engine.navigating();
      engine.committed();
    }
    auto handle = std::make_shared<EngineHandle>(seen);
    handles.push_back(handle);
    BridgeProtocol::Message m;
    m.from_app_origin = true;
    m.text = engine.token() + "\ndb_all\n{}";
    m.resolve = [handle](const std::string&) { handle->give(); };
    m.reject = [handle](const char*) { handle->give(); };
    engine.receive(std::move(m));
  }
  ASSERT_EQ(engine.calls.size(), static_cast<std::size_t>(kCalls));
  {
    TaskPool pool(8);
    for (int i = 0; i < kCalls; ++i) {
      // The call's copy keeps the handle, so the flag outlives the wait.
      std::atomic<bool>* given = &handles[i]->given;
      pool.spawn([call = std::move(engine.calls[i]), given, live = i >= gone]() mutable {
        call.reply(Json("first"));
        call.reply(Json("second"));
        // Descheduled after answering: this worker keeps its copy of the call until the main
        // loop has given the answer.
        if (live) given->wait(false);
      });
    }
    engine.calls.clear();
    handles.clear();
    while (seen.released.load() < kCalls) g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_EQ(seen.given.load(), kCalls - gone);
  EXPECT_EQ(seen.given_off_main.load(), 0);
  EXPECT_EQ(seen.released_off_main.load(), 0);
}

TEST(BridgeProtocol, EachNavigationGivesTheNextDocumentANewToken) {
  PageLoads loads;
  RecordingEngine engine(loads);
  engine.navigating();
  const std::string first = engine.token();
  engine.navigating();
  EXPECT_NE(engine.token(), first);
  EXPECT_EQ(engine.script, bridge_script(engine.token()));
}

TEST(BridgeProtocol, SendsEventsAsScriptsOnTheMainLoop) {
  PageLoads loads;
  RecordingEngine engine(loads);
  engine.send_event("native", Json{{"type", "toggle-timer"}});
  EXPECT_TRUE(engine.evaluated.empty());
  run_main_loop();
  ASSERT_EQ(engine.evaluated.size(), 1u);
  EXPECT_EQ(engine.evaluated[0], event_script("native", Json{{"type", "toggle-timer"}}));
}

}  // namespace
}  // namespace tolvar
