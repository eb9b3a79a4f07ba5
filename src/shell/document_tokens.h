// The tokens that tell the page's documents apart. Each document the web view creates gets the
// bridge script with a token of its own in it, and every call carries that token, so a call is
// known by the document that sent it rather than by when it arrived: a reloaded document's
// promises still resolve, and the calls they chain arrive after its successor has committed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvar {

// Main loop only.
class DocumentTokens {
 public:
  // A new token (16 random bytes from the system's random source, in base64, never repeated in
  // practice) for the document a navigation is about to create. The caller puts it into the
  // bridge script before the navigation goes on, so the document is made with it.
  std::string mint();

  // A load committed. Its document was made with the newest token minted so far (each navigation
  // mints before it starts, and a later navigation replaces an earlier one that has not committed),
  // which from now on names the returned page load; earlier tokens name earlier loads.
  std::uint64_t commit();

  // The newest committed load's number; 0 before the first commit.
  std::uint64_t current() const { return loads_; }

  // The page load of the document that holds `token`; none for a token never committed.
  std::optional<std::uint64_t> page_of(std::string_view token) const;

 private:
  std::string newest_;
  std::uint64_t loads_ = 0;
  // The recent committed tokens and their loads, newest last; older ones read as unknown, which
  // is refused the same way.
  std::deque<std::pair<std::string, std::uint64_t>> committed_;
};

}  // namespace tolvar
