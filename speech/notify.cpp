#include "speech/notify.h"

#include <deque>
#include <mutex>
#include <utility>

namespace speech {

struct NotifySink::Alive {};

namespace {

struct Pending {
  std::weak_ptr<NotifySink::Alive> sink;
  std::function<void()> call;
};

// The library's one queue between its workers and the host's thread.
struct HostQueue {
  std::mutex mutex;
  std::deque<Pending> pending;
};

HostQueue& Queue() {
  static HostQueue queue;
  return queue;
}

}  // namespace

NotifySink::NotifySink() : alive_(std::make_shared<Alive>()) {}

NotifySink::~NotifySink() { Cancel(); }

void NotifySink::Poster::Post(std::function<void()> call) const {
  if (alive_.expired()) return;
  HostQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.pending.push_back(Pending{alive_, std::move(call)});
}

// A fresh token orphans what was posted before: those entries' sink has expired.
void NotifySink::Cancel() { alive_ = std::make_shared<Alive>(); }

int RunPendingNotifications() {
  std::deque<Pending> due;
  {
    HostQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    due.swap(queue.pending);
  }
  int ran = 0;
  for (Pending& item : due) {
    if (item.sink.expired()) continue;
    item.call();
    ++ran;
  }
  return ran;
}

}  // namespace speech
