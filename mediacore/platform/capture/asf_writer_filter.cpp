#include <mutex>

#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/capture/capture.h"
#include "mediacore/platform/text.h"

namespace mediacore {

namespace {

// Opens the file when the graph pauses from stopped and completes it when the
// graph stops. Sinks stop before their sources, so a buffer still on its way
// after Stop is dropped rather than written to a closed file.
class AsfWriterSink : public AsfWriterFilter {
 public:
  explicit AsfWriterSink(const char16_t* path) { CopyText(path_, path); }
  ~AsfWriterSink() override { Stop(); }

  HRESULT ConfigureFilterUsingProfile(const WMProfile& profile) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_.ConfigureFilterUsingProfile(profile);
  }

  HRESULT ReceiveConnection(const MediaFormat& format) override {
    return format.formatTag == 1 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT Pause() override {
    if (state_ == FilterState::Stopped) {
      std::lock_guard<std::mutex> lock(mutex_);
      HRESULT hr = writer_.Open(path_);
      if (FAILED(hr)) return hr;
    }
    state_ = FilterState::Paused;
    return S_OK;
  }

  HRESULT Run() override {
    if (state_ == FilterState::Stopped) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    state_ = FilterState::Running;
    return S_OK;
  }

  HRESULT Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_.IsOpen()) writer_.Close();
    state_ = FilterState::Stopped;
    return S_OK;
  }

  HRESULT Receive(const MediaSample& sample) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_.IsOpen()) return VFW_E_WRONG_STATE;
    return writer_.WriteSample(sample.data, sample.length, sample.startTime);
  }

  // The writer ends its chain: a graph that converts a file into it is
  // complete once the last sample has been written.
  HRESULT EndOfStream() override {
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  char16_t path_[kMaxPath] = {};
  AsfWriter writer_;
};

}  // namespace

std::shared_ptr<AsfWriterFilter> QueryConfigAsfWriter(const std::shared_ptr<BaseFilter>& filter) {
  return std::dynamic_pointer_cast<AsfWriterFilter>(filter);
}

std::shared_ptr<AsfWriterFilter> CreateAsfWriterFilter(const char16_t* path) {
  return std::make_shared<AsfWriterSink>(path);
}

}  // namespace mediacore
