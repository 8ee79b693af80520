// RenderFile: a file source joined to a renderer.
#include "mediacore/platform/graph/file_source.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/graph/renderers.h"

namespace mediacore {

namespace {

// A renderer the host has put in the graph and not yet connected.
std::shared_ptr<BaseFilter> FreeRenderer(const std::vector<std::shared_ptr<BaseFilter>>& filters) {
  for (const auto& filter : filters) {
    if (filter->IsRenderer() && !filter->IsInputConnected()) return filter;
  }
  return nullptr;
}

}  // namespace

HRESULT GraphBuilder::RenderFile(const char16_t* path, const char16_t* playList) {
  if (!path) return E_POINTER;
  if (playList) return E_INVALIDARG;
  if (state_ != FilterState::Stopped) return VFW_E_WRONG_STATE;
  std::shared_ptr<BaseFilter> source;
  HRESULT hr = CreateFileSource(path, &source);
  if (FAILED(hr)) return hr;
  std::shared_ptr<BaseFilter> renderer = FreeRenderer(filters_);
  const bool ownRenderer = !renderer;
  if (ownRenderer && FAILED(hr = CreateAudioRenderer(&renderer))) return hr;
  if (FAILED(hr = source->ConnectTo(renderer))) return hr;
  AddFilter(source, path);
  if (ownRenderer) AddFilter(renderer, u"Audio Renderer");
  return S_OK;
}

}  // namespace mediacore
