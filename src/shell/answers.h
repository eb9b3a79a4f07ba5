// Answers too large to cross the bridge as a reply's string. A reply is made a JavaScriptCore
// string in the host, which the host's engine keeps (as 16-bit text, twice the answer's size)
// until a collection that an idle host seldom runs. A large answer is kept here as bytes instead;
// its reply names the path the page fetches it from on the app origin's scheme, and that one
// fetch takes it away.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// Main loop only: replies are given and the scheme's requests served there.
class AnswerStore {
 public:
  // Answers of at least this many bytes are fetched; smaller ones cross in the reply. (At 256 KiB
  // a ten-year list's reads of a few MiB each, fetched, left its End and Home keys short of their
  // rows in the window tests; the answers that pile up are of tens of MiB.)
  static constexpr std::size_t kLarge = 8 * 1024 * 1024;
  // Where kept answers are fetched from, under the app origin.
  static constexpr std::string_view kPathPrefix = "/.answer/";

  AnswerStore() = default;
  AnswerStore(const AnswerStore&) = delete;
  AnswerStore& operator=(const AnswerStore&) = delete;

  // For a large `answer` (an encoded reply): keeps a copy and answers the reply that names where
  // to fetch it, {"fetch": path}. Nothing for a small one, which crosses as it is.
  std::optional<std::string> keep(const std::string& answer);

  // The answer kept under `path`, taken out of the store; nothing for an unknown or taken path.
  std::optional<std::string> take(std::string_view path);

  // Drops every kept answer: the page that would fetch them is gone.
  void clear() { kept_.clear(); }

  std::size_t size() const { return kept_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> kept_;
};

}  // namespace tolvar
