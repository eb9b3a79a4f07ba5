#include "shell/answers.h"

#include "os/random.h"

namespace tolvar {

std::optional<std::string> AnswerStore::keep(const std::string& answer) {
  if (answer.size() < kLarge) return std::nullopt;
  // Unguessable, so that only the page the reply went to can name it; its base64 made fit for a
  // path and for a JSON string without escaping.
  std::string path(kPathPrefix);
  for (char c : make_random_token()) {
    if (c != '=') path += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  kept_.insert_or_assign(path, answer);
  return "{\"fetch\":\"" + path + "\"}";
}

std::optional<std::string> AnswerStore::take(std::string_view path) {
  auto it = kept_.find(path);
  if (it == kept_.end()) return std::nullopt;
  std::string out = std::move(it->second);
  kept_.erase(it);
  return out;
}

}  // namespace tolvar
