// Which load of the page is the live one. The window numbers each load it commits (Call::page);
// every call of an earlier load is refused, however late it arrives or however long it waited for
// a worker or the database lock, so a reloaded page's chain of awaited calls never runs into the
// page after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tolvar {

// The answer to every call of a page load that is no longer the live one.
inline constexpr const char* kPageGone = "The page that asked for this has been reloaded.";

class PageLoads {
 public:
  // The window committed load `page` (numbers only grow). Any thread.
  void committed(std::uint64_t page);

  // The live load's number; 0 before the first commit and outside a window.
  std::uint64_t current() const { return current_.load(); }

  // True when `page` is the live load, so the work named `what` may start now. Checked right
  // before the work starts (under the database lock for statements). Under the call trace, writes
  // "ran {ms} page {page} {what}" when it admits and "refused {ms} page {page} {what}" when not.
  bool admits(std::uint64_t page, std::string_view what) const;

 private:
  std::atomic<std::uint64_t> current_{0};
};

}  // namespace tolvar
