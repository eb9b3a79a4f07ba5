// A fixed pool of worker threads for the commands that may block (SQL, files, dialogs).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvar {

class TaskPool {
 public:
  // workers == 0 means one per processor.
  explicit TaskPool(unsigned workers = 0);
  // Waits for the running tasks; tasks still queued are dropped.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; nothing can cancel or await it afterwards.
  void spawn(std::function<void()> task);

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace tolvar
