// The filter graph: membership, state changes, positions and the event queue.
#include "mediacore/platform/graph/graph.h"

#include <algorithm>
#include <chrono>

namespace mediacore {

namespace {

// Runs the filters as one unit: it moves their states together, keeps the playback position across
// stops and collects their events in a queue. Pause from Stopped resets the completion state and
// hands out the positions before it pauses the filters; Run pauses first when needed; Stop saves
// the position reached. The facets hold only a reference to the graph and work on its members. The
// queue and completion fields are shared with streaming threads under eventMutex_, while the
// filter list, state and positions are left to the control thread.
int DownstreamHops(const BaseFilter& filter) {
  int hops = 0;
  for (const BaseFilter* f = filter.Downstream().get(); f && hops < 1000; f = f->Downstream().get())
    ++hops;
  return hops;
}

// A null name counts as empty, just as AddFilter stores it.
bool SameName(const std::u16string& name, const char16_t* other) {
  return name == std::u16string(other ? other : u"");
}

}  // namespace

HRESULT CreateFilterGraph(std::shared_ptr<GraphBuilder>* out) {
  if (!out) return E_POINTER;
  *out = std::shared_ptr<GraphBuilder>(new GraphBuilder());
  return S_OK;
}

GraphBuilder::GraphBuilder() = default;

// Callers may still hold filters after the graph is gone, so their links and graph pointers are
// cleared once streaming has stopped.
GraphBuilder::~GraphBuilder() {
  StopFilters();
  for (auto& filter : filters_) {
    filter->Disconnect();
    filter->graph_ = nullptr;
  }
}

// The shared_ptr aliasing constructor yields a pointer to a member under the graph's own reference
// count. shared_from_this needs that count to exist, which CreateFilterGraph sees to.
HRESULT GraphBuilder::QueryInterface(std::shared_ptr<MediaControl>* out) {
  if (!out) return E_POINTER;
  *out = std::shared_ptr<MediaControl>(shared_from_this(), &control_);
  return S_OK;
}

HRESULT GraphBuilder::QueryInterface(std::shared_ptr<MediaEvent>* out) {
  if (!out) return E_POINTER;
  *out = std::shared_ptr<MediaEvent>(shared_from_this(), &events_);
  return S_OK;
}

HRESULT GraphBuilder::QueryInterface(std::shared_ptr<MediaSeeking>* out) {
  if (!out) return E_POINTER;
  *out = std::shared_ptr<MediaSeeking>(shared_from_this(), &seeking_);
  return S_OK;
}

// --- Membership -----------------------------------------------------------

HRESULT GraphBuilder::AddFilter(const std::shared_ptr<BaseFilter>& filter, const char16_t* name) {
  if (!filter) return E_POINTER;
  if (state_ != FilterState::Stopped || filter->graph_) return VFW_E_WRONG_STATE;
  filter->graph_ = this;
  filter->name_ = name ? name : u"";
  filters_.push_back(filter);
  return S_OK;
}

HRESULT GraphBuilder::RemoveFilter(const std::shared_ptr<BaseFilter>& filter) {
  if (!filter) return E_POINTER;
  if (state_ != FilterState::Stopped) return VFW_E_WRONG_STATE;
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  // The upstream filter owns the link into this one, so it has to be the one to cut it.
  if (BaseFilter* up = filter->Upstream()) up->Disconnect();
  filter->Disconnect();
  filter->graph_ = nullptr;
  filters_.erase(it);
  return S_OK;
}

HRESULT GraphBuilder::FindFilterByName(const char16_t* name,
                                       std::shared_ptr<BaseFilter>* out) const {
  if (!out) return E_POINTER;
  for (const auto& filter : filters_) {
    // AddFilter accepts duplicate names; the filter added first wins.
    if (SameName(filter->name_, name)) {
      *out = filter;
      return S_OK;
    }
  }
  out->reset();
  return VFW_E_NOT_FOUND;
}

std::vector<std::shared_ptr<BaseFilter>> GraphBuilder::Filters() const { return filters_; }

HRESULT GraphBuilder::ConnectDirect(const std::shared_ptr<BaseFilter>& upstream,
                                    const std::shared_ptr<BaseFilter>& downstream) {
  if (!upstream || !downstream) return E_POINTER;
  if (upstream->graph_ != this || downstream->graph_ != this) return VFW_E_NOT_IN_GRAPH;
  if (state_ != FilterState::Stopped) return VFW_E_WRONG_STATE;
  return upstream->ConnectTo(downstream);
}

// --- State changes ----------------------------------------------------------

// Downstream filters change first, so that a renderer is ready (or has let go
// of a blocked sample) before its source starts or stops pushing.
std::vector<std::shared_ptr<BaseFilter>> GraphBuilder::RenderersFirst() const {
  std::vector<std::shared_ptr<BaseFilter>> order = filters_;
  // For source, transform and renderer the hop counts are 2, 1 and 0, so the renderer comes first;
  // equal counts keep the order of adding.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return DownstreamHops(*a) < DownstreamHops(*b);
  });
  return order;
}

void GraphBuilder::ResetCompletion() {
  std::lock_guard lock(eventMutex_);
  // The count holds for the whole run, since filters can be added or removed only while stopped.
  expectedRenderers_ = static_cast<int>(std::count_if(
      filters_.begin(), filters_.end(), [](const auto& f) { return f->IsRenderer(); }));
  completedRenderers_ = 0;
  completionPending_ = false;
  completionCode_ = 0;
  // A completion still queued belongs to the run that has just been replaced.
  std::erase_if(queue_, [](const Event& e) { return e.code == EC_COMPLETE; });
}

HRESULT GraphBuilder::PauseFilters() {
  if (state_ == FilterState::Paused) return S_OK;
  if (state_ == FilterState::Stopped) {
    ResetCompletion();
    // Has to precede the first Pause, because a source may start pushing from its position inside
    // Pause.
    for (auto& filter : filters_) filter->SetPositions(current_, EffectiveStop());
  }
  bool pending = false;
  for (auto& filter : RenderersFirst()) {
    HRESULT hr = filter->Pause();
    if (FAILED(hr)) {
      StopFilters();
      return hr;
    }
    pending = pending || hr == S_FALSE;
  }
  state_ = FilterState::Paused;
  return pending ? S_FALSE : S_OK;
}

HRESULT GraphBuilder::RunFilters() {
  HRESULT hr = S_OK;
  if (state_ == FilterState::Stopped) hr = PauseFilters();
  if (FAILED(hr)) return hr;
  if (state_ == FilterState::Running) {
    RepeatCompletion();
    return S_OK;
  }
  bool pending = hr == S_FALSE;
  for (auto& filter : RenderersFirst()) {
    HRESULT runHr = filter->Run();
    if (FAILED(runHr)) {
      StopFilters();
      return runHr;
    }
    pending = pending || runHr == S_FALSE;
  }
  state_ = FilterState::Running;
  return pending ? S_FALSE : S_OK;
}

// A graph that has played to its stop position stays running with nothing
// left to render; a new Run there completes at once instead of leaving the
// caller waiting for an end that has already passed.
void GraphBuilder::RepeatCompletion() {
  std::lock_guard lock(eventMutex_);
  // Only a run that ended with EC_COMPLETE is repeated, and not while its event still waits in the
  // queue, so repeated Run calls do not pile up completions.
  const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                  [](const Event& e) { return e.code == EC_COMPLETE; });
  if (completionPending_ && completionCode_ == EC_COMPLETE && !queued)
    PostLocked(Event{EC_COMPLETE, S_OK, 0});
}

HRESULT GraphBuilder::StopFilters() {
  if (state_ == FilterState::Stopped) return S_OK;
  // Must come before the filters' Stop and the state change: in Stopped, ReadPosition no longer
  // asks the renderer.
  current_ = ReadPosition();
  // eventMutex_ must not be held here, since a streaming thread being joined may be waiting for it
  // in NotifyEvent.
  for (auto& filter : RenderersFirst()) filter->Stop();
  state_ = FilterState::Stopped;
  return S_OK;
}

HRESULT GraphBuilder::WaitForFilters(uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all filters: of 500 ms, a first filter that takes 300 leaves 200 for the
  // next. Once it has passed, the rest are still asked with 0.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (auto& filter : RenderersFirst()) {
    uint32_t left = 0;
    if (timeoutMs == kInfinite) {
      left = kInfinite;
    } else {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      left = static_cast<uint32_t>(std::max<int64_t>(0, rest.count()));
    }
    FilterState ignored;
    HRESULT hr = filter->GetState(left, &ignored);
    // The intermediate code is a success value, so FAILED does not catch it and it needs its own
    // test.
    if (hr == VFW_S_STATE_INTERMEDIATE || FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MediaControl::Run() { return graph_.RunFilters(); }
HRESULT MediaControl::Pause() { return graph_.PauseFilters(); }
HRESULT MediaControl::Stop() { return graph_.StopFilters(); }

HRESULT MediaControl::GetState(uint32_t timeoutMs, FilterState* state) {
  if (!state) return E_POINTER;
  *state = graph_.state_;
  if (graph_.state_ == FilterState::Stopped) return S_OK;
  return graph_.WaitForFilters(timeoutMs);
}

// --- Positions ------------------------------------------------------------------

int64_t GraphBuilder::EffectiveStop() const {
  if (stop_ >= 0) return stop_;
  int64_t duration = 0;
  for (const auto& filter : filters_) {
    if (SUCCEEDED(filter->GetDuration(&duration))) return duration;
  }
  return -1;  // unknown: up to the end of the stream
}

int64_t GraphBuilder::ReadPosition() {
  int64_t position = current_;
  if (state_ != FilterState::Stopped) {
    for (auto& filter : filters_) {
      if (filter->IsRenderer() && SUCCEEDED(filter->GetStreamPosition(&position))) break;
    }
  }
  // Nothing plays past the stop; a start set beyond the stop stays where it was set.
  const int64_t stop = EffectiveStop();
  // With a stop at 10 s and a start at 0, a reading of 10.02 s becomes 10 s; with the start at 12
  // s the limit is 12 s.
  if (stop >= 0) position = std::min(position, std::max(stop, current_));
  return std::max<int64_t>(position, 0);
}

HRESULT MediaSeeking::SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                                   uint32_t stopFlags) {
  const bool moveCurrent = current && (currentFlags & AM_SEEKING_AbsolutePositioning);
  const bool moveStop = stop && (stopFlags & AM_SEEKING_AbsolutePositioning);
  // Checked before anything stops, so a negative position leaves playback undisturbed.
  if ((moveCurrent && *current < 0) || (moveStop && *stop < 0)) return E_INVALIDARG;
  if (!moveCurrent && !moveStop) return S_OK;
  const FilterState resume = graph_.state_;
  // StopFilters writes the position reached into current_, so a new value has to be stored
  // afterwards; when only the stop moves, playback resumes where it was.
  graph_.StopFilters();
  if (moveCurrent) graph_.current_ = *current;
  if (moveStop) graph_.stop_ = *stop;
  HRESULT hr = S_OK;
  if (resume == FilterState::Paused) hr = graph_.PauseFilters();
  if (resume == FilterState::Running) hr = graph_.RunFilters();
  // Folds the S_FALSE of a renderer still cueing into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT MediaSeeking::GetCurrentPosition(int64_t* position) {
  if (!position) return E_POINTER;
  *position = graph_.ReadPosition();
  return S_OK;
}

HRESULT MediaSeeking::GetStopPosition(int64_t* position) {
  if (!position) return E_POINTER;
  *position = graph_.EffectiveStop();
  // An unknown stop is still written as -1 although the call fails.
  return *position < 0 ? E_NOTIMPL : S_OK;
}

HRESULT MediaSeeking::GetDuration(int64_t* duration) {
  if (!duration) return E_POINTER;
  for (const auto& filter : graph_.filters_) {
    if (SUCCEEDED(filter->GetDuration(duration))) return S_OK;
  }
  return E_NOTIMPL;
}

// --- Events ---------------------------------------------------------------------

void GraphBuilder::PostLocked(const Event& event) {
  queue_.push_back(event);
  if (event.code == EC_COMPLETE || event.code == EC_ERRORABORT || event.code == EC_DEVICE_LOST) {
    // The first ending code is kept: an EC_COMPLETE after EC_ERRORABORT does not replace it.
    if (!completionPending_) completionCode_ = event.code;
    completionPending_ = true;
  }
  // GetEvent and WaitForCompletion wait on the same signal for different conditions, so all
  // waiters are woken.
  eventSignal_.notify_all();
  // Posted under the lock so that a target cannot be unregistered and freed
  // between the check and the call.
  if (notifyTarget_) notifyTarget_->PostMessage(notifyMessage_, 0, notifyData_);
}

void GraphBuilder::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
  std::lock_guard lock(eventMutex_);
  // With two renderers the first completion counts 1 of 2 and is swallowed; the second reaches 2
  // and is posted. Other codes skip the count.
  if (code == EC_COMPLETE && expectedRenderers_ > 0 && ++completedRenderers_ < expectedRenderers_)
    return;
  PostLocked(Event{code, param1, param2});
}

HRESULT MediaEvent::GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2,
                             uint32_t timeoutMs) {
  // Checked before the queue is touched, so a call with a null pointer loses no event.
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock lock(graph_.eventMutex_);
  auto ready = [&] { return !graph_.queue_.empty(); };
  if (timeoutMs == kInfinite)
    graph_.eventSignal_.wait(lock, ready);
  else
    graph_.eventSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  if (graph_.queue_.empty()) return E_ABORT;
  const GraphBuilder::Event event = graph_.queue_.front();
  // Taking the event leaves completionPending_ set, so WaitForCompletion still answers afterwards.
  graph_.queue_.pop_front();
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT MediaEvent::FreeEventParams(int32_t, intptr_t, intptr_t) { return S_OK; }

HRESULT MediaEvent::SetNotifyWindow(NotifyTarget* target, uint32_t message, intptr_t instanceData) {
  // Posts happen under the same lock, so once this returns a replaced target gets no more messages
  // from this graph.
  std::lock_guard lock(graph_.eventMutex_);
  graph_.notifyTarget_ = target;
  graph_.notifyMessage_ = message;
  graph_.notifyData_ = instanceData;
  return S_OK;
}

HRESULT MediaEvent::WaitForCompletion(uint32_t timeoutMs, int32_t* code) {
  if (!code) return E_POINTER;
  *code = 0;
  std::unique_lock lock(graph_.eventMutex_);
  // A completion already pending is reported even after the graph has stopped; it lasts until the
  // next Pause from Stopped resets it.
  if (!graph_.completionPending_ && graph_.state_ != FilterState::Running) return VFW_E_WRONG_STATE;
  auto done = [&] { return graph_.completionPending_; };
  if (timeoutMs == kInfinite)
    graph_.eventSignal_.wait(lock, done);
  else if (!graph_.eventSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
    return E_ABORT;
  *code = graph_.completionCode_;
  return S_OK;
}

}  // namespace mediacore
