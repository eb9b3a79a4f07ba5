/*
 * Times calls from the page and writes one line to standard error for each answer, plus lines for
 * page load events. An init call reads the environment switch and starts the clock that the times
 * are measured from, so it has to come before any tracing. A traced call keeps its name, argument
 * size and statement text in a shared record, and its reply is replaced by one that measures the
 * answer, prints the line and then passes the answer on.
 */
#include "core/call_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace tolvar {
namespace {

bool on = false;
std::chrono::steady_clock::time_point since;

// The statement on one line, its middle left out when long: statements of one family share their
// start and differ in their conditions at the end. The text is the page's own fixed SQL.
std::string statement_text(const std::string& args) {
  // Parsing without exceptions gives a discarded value on bad text, which is not an object, so
  // malformed arguments yield an empty statement instead of a throw.
  Json parsed = Json::parse(args, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("sql") || !parsed["sql"].is_string()) return "";
  std::string text;
  bool space = false;
  for (char c : parsed["sql"].get<std::string>()) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // A run of white space is only noted here and written as one space before the next
      // character, so none appears at either end.
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  constexpr size_t kStart = 60, kEnd = 140;
  // The 5 is the length of " ... ": 205 characters stay whole, while 206 become 60 + 5 + 140 =
  // 205.
  if (text.size() > kStart + kEnd + 5) text = text.substr(0, kStart) + " ... " + text.substr(text.size() - kEnd);
  return text;
}

}  // namespace

void call_trace_init() {
  const char* v = std::getenv("TOLVAR_CALL_TRACE");
  on = v != nullptr && std::string_view(v) == "1";
  since = std::chrono::steady_clock::now();
}

bool call_trace_on() { return on; }

double call_trace_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void call_trace_event(std::string_view kind, std::uint64_t load, std::string_view what) {
  if (on) call_trace_event_at(call_trace_now(), kind, load, what);
}

void call_trace_event_at(double ms, std::string_view kind, std::uint64_t load, std::string_view what) {
  if (!on) return;
  // The views need not end in a null byte, so each is printed with its length.
  std::fprintf(stderr, "%.*s %.3f page %llu %.*s\n", static_cast<int>(kind.size()), kind.data(), ms,
               static_cast<unsigned long long>(load), static_cast<int>(what.size()), what.data());
}

Call traced_call(Call call) {
  if (!on) return call;
  struct Seen {
    std::string name, head;
    size_t in = 0;
    Reply reply;
  };
  // std::function requires a copyable callable; copies of the wrapper share this one record and
  // the original reply in it.
  auto seen = std::make_shared<Seen>();
  seen->name = call.name;
  seen->head = statement_text(call.args);
  seen->in = call.args.size();
  seen->reply = std::move(call.reply);
  call.reply = [seen](Result<Json> result) {
    size_t out = 0;
    std::string rows = "-";
    if (result.ok() && is_json_text(result.value())) {
      const auto& bytes = result.value().get_binary();
      out = bytes.size();
      Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
      if (parsed.is_array()) rows = std::to_string(parsed.size());
    } else if (result.ok()) {
      out = result.value().dump().size();
    } else {
      out = result.error().size();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    std::fprintf(stderr, "call %.1f %s in %zu out %zu rows %s %s\n", ms, seen->name.c_str(),
                 seen->in, out, rows.c_str(), seen->head.c_str());
    // Comes last because the move gives the result away, and the sizes above are read from it.
    seen->reply(std::move(result));
  };
  return call;
}

}  // namespace tolvar
