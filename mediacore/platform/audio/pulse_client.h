#pragma once
// One PulseAudio client: a threaded main loop with a context connected to the
// server (PULSE_SERVER or the user's own; never spawned). Every call on the
// context or its streams holds the loop's lock; the loop thread signals on
// every context state change and wherever a stream callback asks it to.
#include <pulse/pulseaudio.h>

#include <string>

namespace mediacore::audio {

class PulseClient {
 public:
  explicit PulseClient(const char* name) : name_(name) {}
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;
  // Stops and joins the loop thread, then disconnects.
  ~PulseClient();

  // Connects and waits until the context is ready; false when no server
  // answers. Called once, without the lock.
  bool Connect();

  // The caller holds the lock for all of these.
  // Waits for an operation to finish (or the connection to fail), then
  // releases it; a null operation is a request that could not be sent.
  void WaitFor(pa_operation* operation);
  void Wait() { pa_threaded_mainloop_wait(loop_); }
  bool Good() const { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  // The server's default sink or source name ("" when it has none).
  std::string DefaultSink() { return ServerInfo(true); }
  std::string DefaultSource() { return ServerInfo(false); }

  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }
  pa_threaded_mainloop* Loop() const { return loop_; }
  pa_context* Context() const { return context_; }

  // The loop's lock, held for a scope.
  class Lock {
   public:
    explicit Lock(PulseClient& client) : loop_(client.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  std::string ServerInfo(bool sink);
  static void OnState(pa_context*, void* client);

  const char* name_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace mediacore::audio
