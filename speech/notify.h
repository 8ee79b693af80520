#pragma once
// Host-thread notifications.
//
// Engine work (recognition, asynchronous speech) runs on worker threads, but
// the libraries promise that their callbacks run on the host's thread and
// never concurrently with an export. So a worker never calls back directly: it
// posts a notification, and every export first calls
// RunPendingNotifications(), which runs what has been posted, in order, on
// the calling (host) thread.
//
// A NotifySink stands for one callback target (a recognition context, a
// voice). Posts made through a sink that has since been destroyed are dropped,
// so a callback never outlives the object it belongs to.
//
// Threads: Post may be called from any thread; RunPendingNotifications and
// the sink's construction/destruction only from the host's thread.
#include <functional>
#include <memory>

namespace speech {

class NotifySink {
 public:
  NotifySink();
  ~NotifySink();
  NotifySink(const NotifySink&) = delete;
  NotifySink& operator=(const NotifySink&) = delete;

  // Queues `call` to run on the host's thread at the next
  // RunPendingNotifications, unless this sink is destroyed first.
  void Post(std::function<void()> call);
  // Drops what this sink has posted and not yet run.
  void Cancel();

 private:
  struct Alive;
  std::shared_ptr<Alive> alive_;
};

// Runs every notification posted so far, oldest first. Notifications posted
// while they run (by the callbacks themselves) wait for the next call.
// Returns how many ran.
int RunPendingNotifications();

}  // namespace speech
