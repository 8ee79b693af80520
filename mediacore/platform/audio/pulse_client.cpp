/*
 * Runs a libpulse main loop on its own thread and turns its asynchronous requests into blocking
 * ones. A caller holding the lock sleeps in Wait, which releases the lock meanwhile; callbacks on
 * the loop thread store their answer, then signal, and the caller checks its condition again.
 */
#include "mediacore/platform/audio/pulse_client.h"

namespace mediacore::audio {

namespace {

struct ServerInfoQuery {
  PulseClient* client;
  bool sink;
  std::string name;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<ServerInfoQuery*>(data);
  // A null info means the request failed; it ends as an empty name, just like a server without a
  // default.
  const char* name = !info         ? nullptr
                     : query->sink ? info->default_sink_name
                                   : info->default_source_name;
  query->name = name ? name : "";
  query->client->Signal();
}

}  // namespace

PulseClient::~PulseClient() {
  // Stopping joins the loop thread, so the caller must not hold the lock; afterwards no callback
  // can run, and the context is torn down without locking.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseClient::Connect() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name_);
  if (!context_) return false;
  pa_context_set_state_callback(context_, &PulseClient::OnState, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  if (pa_threaded_mainloop_start(loop_) < 0) return false;
  // Locked from here so that no state change slips in between the check and Wait.
  Lock lock(*this);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    Wait();
  }
}

void PulseClient::WaitFor(pa_operation* operation) {
  if (!operation) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && Good()) Wait();
  pa_operation_unref(operation);
}

std::string PulseClient::ServerInfo(bool sink) {
  ServerInfoQuery query{this, sink, {}};
  WaitFor(pa_context_get_server_info(context_, &OnServerInfo, &query));
  return query.name;
}

void PulseClient::OnState(pa_context*, void* client) {
  static_cast<PulseClient*>(client)->Signal();
}

}  // namespace mediacore::audio
