#pragma once
// Our media graph: filters joined in a chain (source -> ... -> renderer or
// sink) pass PCM samples downstream on a streaming thread that the source
// owns. The graph object carries four facets that all control the same graph:
// GraphBuilder (the filters), MediaControl (run / pause / stop / state),
// MediaEvent (the event queue) and MediaSeeking (positions in 100 ns).
//
// Threads: every facet operation is called from one control thread (the
// host's). Streaming threads only call Receive / EndOfStream downstream and
// GraphBuilder::NotifyEvent, both safe against the control thread.
// Ownership: the graph holds a counted reference to each filter added to it;
// a filter holds a counted reference to the filter downstream of it and a
// plain pointer back to its graph, cleared when the graph goes away.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediacore/platform/media_time.h"
#include "mediacore/platform/result.h"

namespace mediacore {

// Codes of the graph layer besides those in result.h.
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Message numbers a graph and a capture session post to a NotifyTarget.
inline constexpr uint32_t WM_USER = 0x400;
inline constexpr uint32_t WM_GRAPHNOTIFY = WM_USER + 2;

enum class FilterState { Stopped = 0, Paused = 1, Running = 2 };

// Uncompressed PCM, interleaved, little-endian; what every pin carries.
struct MediaFormat {
  uint16_t formatTag = 1;  // 1: integer PCM
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;

  uint32_t BlockAlign() const { return uint32_t{channels} * ((bitsPerSample + 7u) / 8u); }
  uint64_t BytesPerSecond() const { return uint64_t{BlockAlign()} * sampleRate; }
};

// One buffer handed downstream. The bytes belong to the caller and are valid
// only during Receive; times are media positions in 100 ns (stop exclusive).
struct MediaSample {
  const uint8_t* data = nullptr;
  size_t length = 0;
  int64_t startTime = 0;
  int64_t stopTime = 0;
};

// A window of our own: receives posted messages. PostMessage may be called on
// any thread (graph and streaming threads) and must not block.
class NotifyTarget {
 public:
  virtual ~NotifyTarget() = default;
  virtual void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

class GraphBuilder;

// A filter of the graph. Subclasses override what they take part in:
// sources GetOutputFormat and SetPositions and run a streaming thread between
// Pause and Stop; transforms ReceiveConnection, GetOutputFormat and Receive;
// renderers and sinks ReceiveConnection, Receive, EndOfStream and, for
// renderers, GetStreamPosition.
class BaseFilter {
 public:
  virtual ~BaseFilter();
  BaseFilter(const BaseFilter&) = delete;
  BaseFilter& operator=(const BaseFilter&) = delete;

  // --- State changes, called by the graph on its control thread, renderers
  // first, then upstream. Stop must make a blocked Receive return and must
  // join any streaming thread the filter owns. Pause from Stopped may answer
  // S_FALSE while the filter is not ready (a renderer waiting for its first
  // sample); GetState then reports the wait.
  virtual HRESULT Pause();
  virtual HRESULT Run();
  virtual HRESULT Stop();
  // Waits up to timeoutMs for a pending change; S_OK, or
  // VFW_S_STATE_INTERMEDIATE when still in transition at the time-out.
  virtual HRESULT GetState(uint32_t timeoutMs, FilterState* state);

  // --- Connection (control thread, graph stopped).
  // The format this filter produces; E_NOTIMPL for filters without output.
  virtual HRESULT GetOutputFormat(MediaFormat* format) const;
  // Accepts or refuses (VFW_E_TYPE_NOT_ACCEPTED) the upstream format;
  // E_NOTIMPL for filters without input.
  virtual HRESULT ReceiveConnection(const MediaFormat& format);
  // Renderers end a chain, post EC_COMPLETE and report the stream position.
  virtual bool IsRenderer() const { return false; }

  // --- Streaming, called on the upstream filter's streaming thread.
  // May block (a renderer paces its input); returns early with
  // VFW_E_WRONG_STATE once stopped or flushing.
  virtual HRESULT Receive(const MediaSample& sample);
  virtual HRESULT EndOfStream();

  // --- Positions (control thread). Called on every filter while the graph is
  // stopped, before it pauses again: sources seek, renderers take the segment
  // start as the base of their clock. stop -1: the end of the media.
  // Default: accepted and ignored.
  virtual HRESULT SetPositions(int64_t current, int64_t stop);
  // Sources: the length of the media. E_NOTIMPL elsewhere.
  virtual HRESULT GetDuration(int64_t* duration) const;
  // Renderers: media position of the audio being heard now. E_NOTIMPL elsewhere.
  virtual HRESULT GetStreamPosition(int64_t* position);

  // Connects this filter's output to `downstream`'s input after checking the
  // format both ways. The connection holds `downstream` until Disconnect.
  HRESULT ConnectTo(const std::shared_ptr<BaseFilter>& downstream);
  void Disconnect();
  const std::shared_ptr<BaseFilter>& Downstream() const { return downstream_; }
  bool IsInputConnected() const { return upstream_ != nullptr; }
  BaseFilter* Upstream() const { return upstream_; }

  const std::u16string& Name() const { return name_; }
  GraphBuilder* Graph() const { return graph_; }
  FilterState State() const { return state_; }

 protected:
  BaseFilter() = default;
  // Hands a sample / the end of stream to the downstream filter
  // (VFW_E_NOT_CONNECTED without one). Streaming thread.
  HRESULT Deliver(const MediaSample& sample);
  HRESULT DeliverEndOfStream();
  // Posts an event to the graph's queue; dropped when not in a graph.
  void NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);

  FilterState state_ = FilterState::Stopped;

 private:
  friend class GraphBuilder;
  GraphBuilder* graph_ = nullptr;
  std::u16string name_;
  std::shared_ptr<BaseFilter> downstream_;
  BaseFilter* upstream_ = nullptr;
};

// --- The facets. Each is a part of one graph object; a counted reference to
// a facet keeps the whole graph alive (see GraphBuilder::QueryInterface).

class MediaControl {
 public:
  // Run from Stopped pauses first. S_OK when every filter has changed,
  // S_FALSE while some renderer is still cueing (wait with GetState).
  HRESULT Run();
  HRESULT Pause();
  // Synchronous: every streaming thread has ended when it returns. The
  // current position is kept for the next Pause / Run.
  HRESULT Stop();
  // The graph's state; waits up to timeoutMs while a change is under way and
  // answers VFW_S_STATE_INTERMEDIATE if it has not finished by then.
  HRESULT GetState(uint32_t timeoutMs, FilterState* state);

 private:
  friend class GraphBuilder;
  explicit MediaControl(GraphBuilder& graph) : graph_(graph) {}
  GraphBuilder& graph_;
};

class MediaEvent {
 public:
  // Takes the oldest event, waiting up to timeoutMs (0: never blocks).
  // E_ABORT when the queue stays empty.
  HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, uint32_t timeoutMs);
  // Releases what an event's parameters own (ours own nothing). S_OK.
  HRESULT FreeEventParams(int32_t code, intptr_t param1, intptr_t param2);
  // From now on every queued event posts `message` with wParam 0 and lParam
  // `instanceData` to `target`; a null target unregisters. The caller keeps
  // the target alive until it unregisters or the graph is released.
  HRESULT SetNotifyWindow(NotifyTarget* target, uint32_t message, intptr_t instanceData);
  // Blocks until the stream completes (EC_COMPLETE) or aborts (EC_ERRORABORT,
  // EC_DEVICE_LOST) or timeoutMs passes (E_ABORT). The events stay queued.
  // VFW_E_WRONG_STATE when the graph is not running and nothing is pending,
  // so that a wait can never outlast a graph that will not complete.
  HRESULT WaitForCompletion(uint32_t timeoutMs, int32_t* code);

 private:
  friend class GraphBuilder;
  explicit MediaEvent(GraphBuilder& graph) : graph_(graph) {}
  GraphBuilder& graph_;
};

inline constexpr uint32_t AM_SEEKING_NoPositioning = 0;
inline constexpr uint32_t AM_SEEKING_AbsolutePositioning = 1;

class MediaSeeking {
 public:
  // Absolute positions in 100 ns; a null pointer or NoPositioning keeps that
  // value. While paused or running the graph stops, repositions and resumes
  // the state it was in. E_INVALIDARG for a negative position.
  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop, uint32_t stopFlags);
  // The position being heard (the renderer's clock), within [0, stop].
  HRESULT GetCurrentPosition(int64_t* position);
  HRESULT GetStopPosition(int64_t* position);
  HRESULT GetDuration(int64_t* duration);

 private:
  friend class GraphBuilder;
  explicit MediaSeeking(GraphBuilder& graph) : graph_(graph) {}
  GraphBuilder& graph_;
};

// The filter graph itself.
class GraphBuilder : public std::enable_shared_from_this<GraphBuilder> {
 public:
  ~GraphBuilder();
  GraphBuilder(const GraphBuilder&) = delete;
  GraphBuilder& operator=(const GraphBuilder&) = delete;

  // The other facets of this graph; each shares ownership of the graph.
  HRESULT QueryInterface(std::shared_ptr<MediaControl>* out);
  HRESULT QueryInterface(std::shared_ptr<MediaEvent>* out);
  HRESULT QueryInterface(std::shared_ptr<MediaSeeking>* out);

  // Adds a filter under a display name (null: empty). The graph holds it.
  // E_POINTER for a null filter, VFW_E_WRONG_STATE unless stopped or when the
  // filter is already in a graph.
  HRESULT AddFilter(const std::shared_ptr<BaseFilter>& filter, const char16_t* name);
  HRESULT RemoveFilter(const std::shared_ptr<BaseFilter>& filter);
  HRESULT FindFilterByName(const char16_t* name, std::shared_ptr<BaseFilter>* out) const;
  std::vector<std::shared_ptr<BaseFilter>> Filters() const;
  // Connects two filters of this graph (VFW_E_NOT_IN_GRAPH otherwise).
  HRESULT ConnectDirect(const std::shared_ptr<BaseFilter>& upstream,
                        const std::shared_ptr<BaseFilter>& downstream);

  // Builds playback of a WAV or ASF file with PCM audio: a file source and a
  // renderer. A renderer already in the graph with a free input (the null
  // renderer) is used first; otherwise a PulseAudio renderer on the default
  // sink. VFW_E_NO_AUDIO_HARDWARE when no sound server or output can be
  // reached (nothing is left added then); the reader's code for a file it
  // cannot read; VFW_E_UNSUPPORTED_STREAM when it holds no PCM audio.
  // playList must be null.
  HRESULT RenderFile(const char16_t* path, const char16_t* playList);

  // For filters, from any thread: queues an event and posts the notify
  // message. EC_COMPLETE from a renderer is passed on once every renderer
  // of the graph has completed.
  void NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);

 private:
  friend HRESULT CreateFilterGraph(std::shared_ptr<GraphBuilder>* out);
  friend class MediaControl;
  friend class MediaEvent;
  friend class MediaSeeking;
  GraphBuilder();

  struct Event {
    int32_t code;
    intptr_t param1;
    intptr_t param2;
  };

  HRESULT PauseFilters();
  HRESULT RunFilters();
  HRESULT StopFilters();
  HRESULT WaitForFilters(uint32_t timeoutMs);
  std::vector<std::shared_ptr<BaseFilter>> RenderersFirst() const;
  int64_t ReadPosition();
  void RepeatCompletion();
  void ResetCompletion();
  int64_t EffectiveStop() const;
  void PostLocked(const Event& event);

  MediaControl control_{*this};
  MediaEvent events_{*this};
  MediaSeeking seeking_{*this};

  std::vector<std::shared_ptr<BaseFilter>> filters_;
  FilterState state_ = FilterState::Stopped;
  int64_t current_ = 0;  // position to resume from while stopped
  int64_t stop_ = -1;    // -1: the end of the media

  mutable std::mutex eventMutex_;
  std::condition_variable eventSignal_;
  std::deque<Event> queue_;
  NotifyTarget* notifyTarget_ = nullptr;
  uint32_t notifyMessage_ = 0;
  intptr_t notifyData_ = 0;
  int expectedRenderers_ = 0;
  int completedRenderers_ = 0;
  bool completionPending_ = false;
  int32_t completionCode_ = 0;
};

// Creates an empty, stopped graph. S_OK.
HRESULT CreateFilterGraph(std::shared_ptr<GraphBuilder>* out);

class CaptureGraphBuilder;
// Creates a capture graph builder, not yet attached to any graph (its
// SetFiltergraph does that). Defined with the capture filters
// (mediacore/platform/capture); CreateGraph makes one beside every graph.
HRESULT CreateCaptureGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* out);

}  // namespace mediacore
