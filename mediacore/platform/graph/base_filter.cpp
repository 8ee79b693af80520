// Default behaviour of a filter and the connection between two filters.
#include "mediacore/platform/graph/graph.h"

namespace mediacore {

// Supplies what a filter does when its subclass overrides nothing, and keeps the two-way link
// between neighbours. ConnectTo sets that link, a counted reference downstream and a plain pointer
// back; Disconnect clears both together, also on destruction. Samples and the end of stream travel
// down the reference, while events go through the graph pointer.
BaseFilter::~BaseFilter() { Disconnect(); }

HRESULT BaseFilter::Pause() {
  state_ = FilterState::Paused;
  return S_OK;
}

HRESULT BaseFilter::Run() {
  state_ = FilterState::Running;
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  state_ = FilterState::Stopped;
  return S_OK;
}

HRESULT BaseFilter::GetState(uint32_t, FilterState* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT BaseFilter::GetOutputFormat(MediaFormat*) const { return E_NOTIMPL; }
HRESULT BaseFilter::ReceiveConnection(const MediaFormat&) { return E_NOTIMPL; }
HRESULT BaseFilter::Receive(const MediaSample&) { return E_NOTIMPL; }
// A filter with a successor passes the end on by default; at the end of a chain it is simply
// accepted.
HRESULT BaseFilter::EndOfStream() { return downstream_ ? DeliverEndOfStream() : S_OK; }
HRESULT BaseFilter::SetPositions(int64_t, int64_t) { return S_OK; }
HRESULT BaseFilter::GetDuration(int64_t*) const { return E_NOTIMPL; }
HRESULT BaseFilter::GetStreamPosition(int64_t*) { return E_NOTIMPL; }

HRESULT BaseFilter::ConnectTo(const std::shared_ptr<BaseFilter>& downstream) {
  if (!downstream) return E_POINTER;
  if (downstream.get() == this) return E_INVALIDARG;
  if (downstream_ || downstream->upstream_) return VFW_E_ALREADY_CONNECTED;
  MediaFormat format;
  HRESULT hr = GetOutputFormat(&format);
  if (FAILED(hr)) return hr;
  // Both link pointers are set only after the receiver accepts the format, so a refusal leaves the
  // two filters unconnected.
  hr = downstream->ReceiveConnection(format);
  if (FAILED(hr)) return hr;
  downstream_ = downstream;
  downstream->upstream_ = this;
  return S_OK;
}

void BaseFilter::Disconnect() {
  if (!downstream_) return;
  // The back pointer is cleared first, because reset may destroy the downstream filter.
  downstream_->upstream_ = nullptr;
  downstream_.reset();
}

HRESULT BaseFilter::Deliver(const MediaSample& sample) {
  return downstream_ ? downstream_->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT BaseFilter::DeliverEndOfStream() {
  return downstream_ ? downstream_->EndOfStream() : VFW_E_NOT_CONNECTED;
}

void BaseFilter::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
  if (graph_) graph_->NotifyEvent(code, param1, param2);
}

}  // namespace mediacore
