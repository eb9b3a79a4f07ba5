// The page's loads and the rule of the bridge that follows from them: a call belongs to the
// document that sent it, and a call of a load that is no longer the live one runs nothing.
//
// Each document the web view creates gets the bridge script with a token of its own in it, and
// every call carries that token, so a call is known by the document that sent it rather than by
// when it arrived: a reloaded document's promises still resolve, and the calls they chain arrive
// after its successor has committed. Such a call is refused however late it arrives or however
// long it waited, so a reloaded page's chain of awaited calls never runs into the page after it.
//
// The rule is asked at each moment a call may have waited past a reload: when its message
// arrives (receive), when its command starts (commands.cpp: a pool call waits for a worker), and
// right before a statement runs, under the database lock (DbState in db.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvar {

// The answer to every call of a page load that is no longer the live one.
inline constexpr const char* kPageGone = "The page that asked for this has been reloaded.";

// mint, commit and receive run on the main loop only (the window's signals); live and admits on
// any thread. Under the call trace (call_trace.h) each commit and each refusal or admission is
// one line, as written below.
class PageLoads {
 public:
  // A new token (16 random bytes from the system's random source, in base64, never repeated in
  // practice) for the document a navigation is about to create. The caller puts it into the
  // bridge script before the navigation goes on, so the document is made with it.
  std::string mint();

  // A load committed. Its document was made with the newest token minted so far (each navigation
  // mints before it starts, and a later navigation replaces an earlier one that has not committed),
  // which from now on names the returned load, the live one; earlier tokens name earlier loads.
  // Writes "load {ms} page {load} committed".
  std::uint64_t commit();

  // The live load's number (Call::load); 0 before the first commit and outside a window.
  std::uint64_t live() const { return live_.load(); }

  // The load of a message that carried `token`, when that is the live load's. None for a token of
  // a replaced load, one never committed or none at all: the call named `what` runs nothing and
  // is answered kPageGone. Writes "refused {ms} page {load, or 0} {what}" when it refuses.
  std::optional<std::uint64_t> receive(std::string_view token, std::string_view what) const;

  // True when `load` is the live load, so the work named `what` may start now. Checked right
  // before the work starts. Writes "ran {ms} page {load} {what}" when it admits and
  // "refused {ms} page {load} {what}" when not.
  bool admits(std::uint64_t load, std::string_view what) const;

 private:
  // Main loop only.
  std::string newest_;
  // The recent committed tokens and their loads, newest last; older ones read as unknown, which
  // is refused the same way. Main loop only.
  std::deque<std::pair<std::string, std::uint64_t>> committed_;
  // The one count of loads: written by commit on the main loop, read on any thread.
  std::atomic<std::uint64_t> live_{0};
};

}  // namespace tolvar
