// The work of one face-finding call as tasks that may add further tasks when they finish (the refinements of the
// detections once the last detector pass is in), run over the worker pool and the calling thread, so that work that
// does not wait for other work keeps every core busy: the landmark runs of tracked faces beside the detector passes,
// and one face's refinement beside another's.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace brivana {

class FaceTasks {
 public:
  // How a task ranks and whether it may Add tasks while it runs. Urgent tasks go before every task waiting (they
  // lie on the longest chain of the call's work); the others after.
  enum Kind { kLast = 0, kUrgent = 1, kAdds = 2 };

  // Adds a task; safe from within a running task of this batch.
  void Add(std::function<void()> task, int kind = kLast);

  // Runs every task added and every task those add; returns when all have finished. If a task throws, the tasks not
  // begun yet may stay undone and the first exception is rethrown here once no task runs.
  void Run();

 private:
  struct Task {
    std::function<void()> run;
    bool adds;
  };
  // One thread's share: tasks until none is waiting and no running task can add one.
  void Lane();

  std::mutex lock_;
  std::condition_variable changed_;  // a task was added, or one that could add tasks finished
  std::deque<Task> waiting_;
  int adding_ = 0;  // running tasks that may still add tasks
};

}  // namespace brivana
