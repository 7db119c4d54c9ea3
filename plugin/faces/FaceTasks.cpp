#include "plugin/faces/FaceTasks.h"

#include <algorithm>
#include <utility>

#include "plugin/platform/Platform.h"
#include "plugin/services/Parallel.h"

namespace brivana {

void FaceTasks::Add(std::function<void()> task, int kind) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    Task t{std::move(task), (kind & kAdds) != 0};
    if (kind & kUrgent)
      waiting_.push_front(std::move(t));
    else
      waiting_.push_back(std::move(t));
  }
  changed_.notify_one();
}

void FaceTasks::Lane() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // A lane with nothing to take waits only for tasks that are still to come; once none can come it leaves,
      // and a worker thread goes back to the pool, where it can help the rows of the tasks still running.
      changed_.wait(hold, [&] { return !waiting_.empty() || adding_ == 0; });
      if (waiting_.empty()) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
      if (task.adds) ++adding_;
    }
    struct Done {  // also when the task throws, so that no lane waits for it for ever
      FaceTasks& tasks;
      bool adds;
      ~Done() {
        if (!adds) return;
        {
          std::lock_guard<std::mutex> hold(tasks.lock_);
          --tasks.adding_;
        }
        tasks.changed_.notify_all();
      }
    } done{*this, task.adds};
    task.run();
  }
}

void FaceTasks::Run() {
  // One lane per processor: a lane begun after all the work is done leaves at once.
  ParallelRows(std::max(1, platform::ProcessorCount()), [this](int) { Lane(); });
}

}  // namespace brivana
