// File sources: the PCM of a WAV or ASF file, held in memory once opened and
// pushed downstream in 20-ms samples by a streaming thread.
#include "mediacore/platform/graph/file_source.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "mediacore/platform/asf/asf_reader.h"
#include "mediacore/platform/media_io.h"
#include "mediacore/platform/wav.h"

namespace mediacore {

namespace {

// Loads the PCM of one file into memory, then plays it out from a thread. CreateFileSource picks
// the reader by content, checks the format and moves the bytes into the filter. Pause from Stopped
// starts the thread, which cuts the buffer into samples and hands them downstream; Stop raises a
// flag and joins. The positions are plain members read by that thread, so they may change only
// while it is not running.
constexpr int64_t kSampleLength = kUnitsPerSecond / 50;  // 20 ms

struct PcmStream {
  MediaFormat format;
  std::vector<uint8_t> bytes;  // whole frames only
};

MediaFormat FromWaveFormat(const WaveFormat& wave) {
  MediaFormat format;
  format.formatTag = wave.formatTag;
  format.channels = wave.channels;
  format.sampleRate = wave.samplesPerSec;
  format.bitsPerSample = wave.bitsPerSample;
  return format;
}

// Later divisions by BlockAlign and sampleRate rely on this check, which refuses a format with
// zero channels, rate or bits.
bool UsablePcm(const MediaFormat& format) {
  return format.formatTag == kWaveFormatPcm && format.channels > 0 && format.sampleRate > 0 &&
         format.bitsPerSample > 0 && format.BlockAlign() > 0;
}

HRESULT ReadWav(const char16_t* path, PcmStream& out) {
  WavData data;
  HRESULT hr = ReadWavFile(path, data);
  if (FAILED(hr)) return hr;
  out.format = FromWaveFormat(data.format);
  out.bytes = std::move(data.samples);
  return S_OK;
}

// The first PCM audio stream of the file; its samples in order, each cut to
// whole frames.
HRESULT ReadAsf(const char16_t* path, PcmStream& out) {
  AsfReader reader;
  HRESULT hr = reader.Open(path);
  if (FAILED(hr)) return hr;
  auto profile = reader.GetProfile();
  uint32_t count = 0;
  if (!profile || FAILED(profile->GetStreamCount(&count))) return E_FAIL;
  uint16_t number = 0;
  for (uint32_t i = 0; i < count && number == 0; ++i) {
    std::shared_ptr<WMStreamConfig> config;
    WaveFormat wave;
    if (SUCCEEDED(profile->GetStream(i, config)) && config->GetWaveFormat(wave)) {
      out.format = FromWaveFormat(wave);
      number = config->GetStreamNumber();
    }
  }
  if (number == 0 || !UsablePcm(out.format)) return VFW_E_UNSUPPORTED_STREAM;
  if (FAILED(hr = reader.SetStreamsSelected(number))) return hr;
  const uint32_t block = out.format.BlockAlign();
  AsfSample sample;
  while (SUCCEEDED(hr = reader.GetNextSample(number, sample))) {
    // Dividing before multiplying drops a partial frame: 1003 bytes with 4-byte frames add 1000.
    out.bytes.insert(out.bytes.end(), sample.data, sample.data + sample.length / block * block);
  }
  return hr == NS_E_NO_MORE_SAMPLES ? S_OK : hr;
}

// False also for a file that cannot be opened, which sends it to ReadAsf and lets that reader give
// the failure code.
bool StartsWithRiff(const char16_t* path) {
  auto input = OpenFileInput(path);
  char magic[4] = {};
  return input && input->Size() >= 4 && input->ReadAt(0, magic, 4) &&
         std::memcmp(magic, "RIFF", 4) == 0;
}

class FileSource final : public BaseFilter {
 public:
  explicit FileSource(PcmStream stream) : stream_(std::move(stream)) {}
  // The thread uses this object's members, and a joinable std::thread must not be destroyed, so it
  // is joined first.
  ~FileSource() override { Stop(); }

  HRESULT GetOutputFormat(MediaFormat* format) const override {
    if (!format) return E_POINTER;
    *format = stream_.format;
    return S_OK;
  }

  HRESULT GetDuration(int64_t* duration) const override {
    if (!duration) return E_POINTER;
    *duration = FrameTime(FrameCount());
    return S_OK;
  }

  HRESULT SetPositions(int64_t current, int64_t stop) override {
    current_ = current;
    stop_ = stop;
    return S_OK;
  }

  HRESULT Pause() override {
    // Pausing from Running keeps the existing thread; assigning over a joinable std::thread would
    // end the process.
    if (state_ == FilterState::Stopped) {
      quit_ = false;
      thread_ = std::thread([this] { Stream(); });
    }
    state_ = FilterState::Paused;
    return S_OK;
  }

  HRESULT Stop() override {
    quit_ = true;
    // Waits for a Deliver in progress, so a downstream filter blocked in Receive must be released
    // first. A thread that finished by itself still needs the join.
    if (thread_.joinable()) thread_.join();
    state_ = FilterState::Stopped;
    return S_OK;
  }

 private:
  uint64_t FrameCount() const { return stream_.bytes.size() / stream_.format.BlockAlign(); }

  int64_t FrameTime(uint64_t frame) const {
    return static_cast<int64_t>(frame * kUnitsPerSecond / stream_.format.sampleRate);
  }

  // Rounds down to a whole frame and clamps to the buffer: 200000 units of 100 ns at 11025 Hz make
  // 220.5 frames, giving 220.
  uint64_t FrameAt(int64_t time) const {
    if (time <= 0) return 0;
    const uint64_t frame =
        static_cast<uint64_t>(time) * stream_.format.sampleRate / kUnitsPerSecond;
    return std::min(frame, FrameCount());
  }

  // Streaming thread: from the current to the stop position, then the end.
  void Stream() {
    const uint32_t block = stream_.format.BlockAlign();
    // At least one frame, or the loop would not advance at a rate below 50 Hz.
    const uint64_t step = std::max<uint64_t>(1, FrameAt(kSampleLength));
    const uint64_t last = stop_ < 0 ? FrameCount() : FrameAt(stop_);
    for (uint64_t frame = FrameAt(current_); frame < last; frame += step) {
      if (quit_) return;
      const uint64_t frames = std::min(step, last - frame);
      MediaSample sample;
      sample.data = stream_.bytes.data() + frame * block;
      sample.length = frames * block;
      sample.startTime = FrameTime(frame);
      // Times come from absolute frame numbers, so rounding does not add up and each stop equals
      // the next start.
      sample.stopTime = FrameTime(frame + frames);
      // A refused sample ends the thread without an end of stream.
      if (FAILED(Deliver(sample))) return;
    }
    if (!quit_) DeliverEndOfStream();
  }

  PcmStream stream_;
  int64_t current_ = 0;
  int64_t stop_ = -1;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace

HRESULT CreateFileSource(const char16_t* path, std::shared_ptr<BaseFilter>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!path) return E_POINTER;
  PcmStream stream;
  HRESULT hr = StartsWithRiff(path) ? ReadWav(path, stream) : ReadAsf(path, stream);
  if (FAILED(hr)) return hr;
  if (!UsablePcm(stream.format)) return VFW_E_UNSUPPORTED_STREAM;
  *out = std::make_shared<FileSource>(std::move(stream));
  return S_OK;
}

}  // namespace mediacore
