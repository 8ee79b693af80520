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
// Threads: a Poster may post from any thread; RunPendingNotifications and
// everything on the sink itself only from the host's thread.
#include <functional>
#include <memory>

namespace speech {

class NotifySink {
 public:
  NotifySink();
  ~NotifySink();
  NotifySink(const NotifySink&) = delete;
  NotifySink& operator=(const NotifySink&) = delete;

  struct Alive;  // expires with the sink or its Cancel

  // What a worker thread holds to post through the sink: taken on the host's
  // thread, it stays valid (posting into nothing) after the sink is gone.
  class Poster {
   public:
    Poster() = default;
    // Queues `call` to run on the host's thread at the next
    // RunPendingNotifications, unless the sink is destroyed or cancelled first.
    void Post(std::function<void()> call) const;

   private:
    friend class NotifySink;
    explicit Poster(std::weak_ptr<Alive> alive) : alive_(std::move(alive)) {}
    std::weak_ptr<Alive> alive_;
  };

  // Host thread only, like Cancel.
  Poster GetPoster() const { return Poster(alive_); }
  void Post(std::function<void()> call) const { GetPoster().Post(std::move(call)); }
  // Drops what this sink has posted and not yet run; posters taken before
  // post into nothing from now on.
  void Cancel();

 private:
  std::shared_ptr<Alive> alive_;
};

// Runs every notification posted so far, oldest first. Notifications posted
// while they run (by the callbacks themselves) wait for the next call.
// Returns how many ran.
int RunPendingNotifications();

}  // namespace speech
