/*
 * Finds the controls of a capture filter and wires audio capture graphs. SetFiltergraph comes
 * first; then SetOutputFileName puts the writer into the graph, RenderStream joins source,
 * optional intermediate and sink, and ControlStream holds or releases the stream. The shared state
 * is graph_, and the methods that work on the graph answer E_FAIL while it is empty. FindInterface
 * needs no graph, as it looks only at the filter it is given. Captured audio is the one kind of
 * stream known here, so other categories and types are refused.
 */
#include "mediacore/platform/capture/capture.h"

namespace mediacore {

std::shared_ptr<AsfWriterFilter> CreateAsfWriterFilter(const char16_t* path);

namespace {

CaptureFilter* AsCaptureFilter(BaseFilter* filter) { return dynamic_cast<CaptureFilter*>(filter); }

// Null is told apart from a filter that is no capture device: E_POINTER for the first,
// E_NOINTERFACE for the second and for a wrong category or type.
HRESULT CheckCaptureAudio(PinCategory category, MajorType type, BaseFilter* filter) {
  if (!filter) return E_POINTER;
  if (category != PinCategory::Capture || type != MajorType::Audio) return E_NOINTERFACE;
  return AsCaptureFilter(filter) ? S_OK : E_NOINTERFACE;
}

// A control of the capture output: the capture filter itself, sharing its ownership.
template <class Control>
HRESULT FindControl(PinCategory category, MajorType type, const std::shared_ptr<BaseFilter>& filter,
                    std::shared_ptr<Control>* out) {
  if (!out) return E_POINTER;
  out->reset();
  HRESULT hr = CheckCaptureAudio(category, type, filter.get());
  if (FAILED(hr)) return hr;
  // CheckCaptureAudio has already made the same cast succeed, so self is not null here.
  auto self = std::dynamic_pointer_cast<CaptureFilter>(filter);
  *out = std::shared_ptr<Control>(self, static_cast<Control*>(self.get()));
  return S_OK;
}

}  // namespace

HRESULT CreateCaptureGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* out) {
  if (!out) return E_POINTER;
  *out = std::make_shared<CaptureGraphBuilder>();
  return S_OK;
}

HRESULT CaptureGraphBuilder::SetFiltergraph(const std::shared_ptr<GraphBuilder>& graph) {
  if (!graph) return E_POINTER;
  if (graph_) return E_FAIL;  // a builder serves one graph
  graph_ = graph;
  return S_OK;
}

HRESULT CaptureGraphBuilder::GetFiltergraph(std::shared_ptr<GraphBuilder>* graph) const {
  if (!graph) return E_POINTER;
  *graph = graph_;
  return graph_ ? S_OK : E_FAIL;
}

HRESULT CaptureGraphBuilder::FindInterface(PinCategory category, MajorType type,
                                           const std::shared_ptr<BaseFilter>& filter,
                                           std::shared_ptr<StreamConfig>* out) {
  return FindControl(category, type, filter, out);
}

HRESULT CaptureGraphBuilder::FindInterface(PinCategory category, MajorType type,
                                           const std::shared_ptr<BaseFilter>& filter,
                                           std::shared_ptr<BufferNegotiation>* out) {
  return FindControl(category, type, filter, out);
}

HRESULT CaptureGraphBuilder::SetOutputFileName(OutputSubtype subtype, const char16_t* path,
                                               std::shared_ptr<BaseFilter>* writer) {
  if (!path || !writer) return E_POINTER;
  if (subtype != OutputSubtype::Asf) return E_INVALIDARG;
  if (!graph_) return E_FAIL;
  std::shared_ptr<BaseFilter> sink = CreateAsfWriterFilter(path);
  HRESULT hr = graph_->AddFilter(sink, u"ASF Writer");
  // On failure the caller's writer stays as it was; it is set only once the graph has taken the
  // sink.
  if (FAILED(hr)) return hr;
  *writer = sink;
  return S_OK;
}

HRESULT CaptureGraphBuilder::RenderStream(PinCategory category, MajorType type,
                                          const std::shared_ptr<BaseFilter>& source,
                                          const std::shared_ptr<BaseFilter>& intermediate,
                                          const std::shared_ptr<BaseFilter>& sink) {
  if (!graph_) return E_FAIL;
  HRESULT hr = CheckCaptureAudio(category, type, source.get());
  if (FAILED(hr)) return hr;
  if (!sink) return E_POINTER;
  if (intermediate) {
    hr = graph_->ConnectDirect(source, intermediate);
    if (FAILED(hr)) return hr;
    return graph_->ConnectDirect(intermediate, sink);
  }
  return graph_->ConnectDirect(source, sink);
}

HRESULT CaptureGraphBuilder::ControlStream(PinCategory category, MajorType type, BaseFilter* filter,
                                           const int64_t* start, const int64_t* stop, uint16_t,
                                           uint16_t) {
  if (!graph_) return E_FAIL;
  if (category != PinCategory::Capture || type != MajorType::Audio) return E_INVALIDARG;
  // A null time means now and kMaxTime means not at all; other times are not scheduled but count
  // as now. A null start with stop at kMaxTime gives started true and stopped false, so the stream
  // flows. Both null gives stopped true, so it is held, as it is with start at kMaxTime.
  const bool started = start == nullptr || *start != kMaxTime;
  const bool stopped = stop == nullptr || *stop != kMaxTime;
  const bool flowing = started && !stopped;
  bool any = false;
  for (const auto& member : graph_->Filters()) {
    CaptureFilter* capture = AsCaptureFilter(member.get());
    // A null filter addresses every capture filter in the graph; a given one has to be in the
    // graph, or nothing matches and the result is E_FAIL.
    if (!capture || (filter && filter != member.get())) continue;
    HRESULT hr = capture->SetStreamFlowing(flowing);
    if (FAILED(hr)) return hr;
    any = true;
  }
  return any ? S_OK : E_FAIL;
}

}  // namespace mediacore
