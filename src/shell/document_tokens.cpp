/*
 * Ties each committed load to the newest minted token and looks up a call's load by that token,
 * newest first. mint has to come before the commit of its document.
 */
#include "shell/document_tokens.h"

#include "shell/assets.h"

namespace tolvar {
namespace {
constexpr std::size_t kKept = 32;
}  // namespace

std::string DocumentTokens::mint() {
  newest_ = make_random_token();
  return newest_;
}

std::uint64_t DocumentTokens::commit() {
  ++loads_;
  committed_.emplace_back(newest_, loads_);
  if (committed_.size() > kKept) committed_.pop_front();
  return loads_;
}

std::optional<std::uint64_t> DocumentTokens::page_of(std::string_view token) const {
  // A commit before any mint stores an empty token, which must not match a message without one.
  if (token.empty()) return std::nullopt;
  for (auto it = committed_.rbegin(); it != committed_.rend(); ++it)
    if (it->first == token) return it->second;
  return std::nullopt;
}

}  // namespace tolvar
