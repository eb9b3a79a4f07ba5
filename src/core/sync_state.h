// What the sync place keeps of this run in AppState.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tolvar {

// The folders the user accepted as sync folder during this run (through the folder dialog or as a
// discovered cloud-drive folder). Only appended to; never stored. Nothing else is locked while
// `mutex` is held.
struct Picked {
  mutable std::mutex mutex;
  std::vector<std::string> folders;  // guarded by mutex; as accepted, not normalised
};

}  // namespace tolvar
