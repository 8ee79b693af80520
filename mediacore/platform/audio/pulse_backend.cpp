// The PulseAudio backend: the server's sources, record streams with a fixed
// fragment, peak-level monitors of sources, and playback streams on the
// default sink.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mediacore/platform/audio/backend.h"
#include "mediacore/platform/audio/pulse_client.h"

namespace mediacore::audio {

namespace {

pa_sample_format_t SampleFormatFor(uint16_t bits) {
  switch (bits) {
    case 8:
      return PA_SAMPLE_U8;
    case 16:
      return PA_SAMPLE_S16LE;
    case 24:
      return PA_SAMPLE_S24LE;
    case 32:
      return PA_SAMPLE_S32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

// The server's stream format for `format`, or false when it has none.
bool StreamFormatFor(const PcmFormat& format, pa_sample_spec* streamFormat) {
  if (format.channels == 0 || format.channels > PA_CHANNELS_MAX) return false;
  *streamFormat = {SampleFormatFor(format.bitsPerSample), format.sampleRate,
                   static_cast<uint8_t>(format.channels)};
  return pa_sample_spec_valid(streamFormat) != 0;
}

// Waits for a new stream to become ready; the caller holds the lock.
bool WaitStreamReady(PulseClient& client, pa_stream* stream) {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(state)) return false;
    client.Wait();
  }
}

bool StreamFailed(pa_stream* stream) {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Record streams, capture and level alike.

// A buffer the server sizes but for the fragment: (uint32_t)-1 is its choice.
pa_buffer_attr FragmentsOf(uint32_t fragmentBytes) {
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);
  attr.fragsize = fragmentBytes;
  return attr;
}

// Hands every readable fragment to `chunk` (bytes null for a hole) and drops it.
template <typename Chunk>
void DrainReadable(pa_stream* stream, Chunk&& chunk) {
  const void* bytes = nullptr;
  size_t length = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 &&
         length > 0) {
    chunk(bytes, length);
    pa_stream_drop(stream);
  }
}

// Detaches the callbacks before letting the stream go, so none runs on an
// object being destroyed; the caller holds the lock.
void ReleaseRecordStream(pa_stream* stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// --- Sources.

struct SourceListing {
  PulseClient* client;
  std::vector<SourceInfo> sources;
};

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<SourceListing*>(data);
  if (eol != 0 || !info) {
    listing->client->Signal();
    return;
  }
  // Monitors of outputs are no microphones.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  listing->sources.push_back(
      {info->name ? info->name : "", info->description ? info->description : ""});
}

// The default source to the front, the others in server order.
void PutDefaultFirst(std::vector<SourceInfo>& sources, const std::string& defaultName) {
  auto found = std::find_if(sources.begin(), sources.end(),
                            [&](const SourceInfo& s) { return s.name == defaultName; });
  if (found != sources.end()) std::rotate(sources.begin(), found, found + 1);
}

std::vector<SourceInfo> ListSources() {
  PulseClient client("speech engine capture");
  if (!client.Connect()) return {};
  PulseClient::Lock lock(client);
  SourceListing listing{&client, {}};
  client.WaitFor(pa_context_get_source_info_list(client.Context(), &OnSourceInfo, &listing));
  PutDefaultFirst(listing.sources, client.DefaultSource());
  return listing.sources;
}

bool Reachable() {
  PulseClient client("speech engine probe");
  return client.Connect();
}

// --- Source volume as the input level.

struct VolumeQuery {
  PulseClient* client;
  bool found = false;
  pa_cvolume volume{};
};

void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<VolumeQuery*>(data);
  if (eol == 0 && info) {
    query->found = true;
    query->volume = info->volume;
  }
  query->client->Signal();
}

struct SuccessWait {
  PulseClient* client;
  int success = 0;
};

void OnSuccess(pa_context*, int success, void* data) {
  auto* wait = static_cast<SuccessWait*>(data);
  wait->success = success;
  wait->client->Signal();
}

// The caller holds the lock.
bool ReadVolume(PulseClient& client, const std::string& source, pa_cvolume* volume) {
  VolumeQuery query{&client};
  client.WaitFor(pa_context_get_source_info_by_name(client.Context(), source.c_str(),
                                                    &OnSourceVolume, &query));
  *volume = query.volume;
  return query.found;
}

// The average of the channels against the server's normal volume, at most 1.
bool ReadSourceLevel(const std::string& source, double* level) {
  PulseClient client("speech engine mixer");
  if (!client.Connect()) return false;
  PulseClient::Lock lock(client);
  pa_cvolume current;
  if (!ReadVolume(client, source, &current)) return false;
  *level = std::min(1.0, static_cast<double>(pa_cvolume_avg(&current)) / PA_VOLUME_NORM);
  return true;
}

bool WriteSourceLevel(const std::string& source, double level) {
  PulseClient client("speech engine mixer");
  if (!client.Connect()) return false;
  PulseClient::Lock lock(client);
  pa_cvolume current;
  if (!ReadVolume(client, source, &current)) return false;
  // Rounded up: the level read back is then never below the one written, so
  // that a caller truncating it to percent gets the same percent again.
  pa_cvolume volume;
  pa_cvolume_set(&volume, current.channels,
                 static_cast<pa_volume_t>(std::ceil(std::min(level, 1.0) * PA_VOLUME_NORM)));
  SuccessWait wait{&client};
  client.WaitFor(pa_context_set_source_volume_by_name(client.Context(), source.c_str(), &volume,
                                                      &OnSuccess, &wait));
  return wait.success != 0;
}

// --- Capture.

// libpulse would buffer about two seconds before the first callback; a
// fragment of one buffer with ADJUST_LATENCY makes every buffer arrive as it
// is captured. The callbacks run on the client's loop thread.
class PulseCapture final : public CaptureStream {
 public:
  explicit PulseCapture(CaptureCallbacks callbacks)
      : client_("speech engine capture"), callbacks_(std::move(callbacks)) {}
  ~PulseCapture() override {
    PulseClient::Lock lock(client_);
    ReleaseRecordStream(stream_);
  }

  bool Open(const std::string& source, const PcmFormat& format, size_t fragmentBytes) {
    pa_sample_spec streamFormat;
    if (!StreamFormatFor(format, &streamFormat) || !client_.Connect()) return false;
    PulseClient::Lock lock(client_);
    stream_ = pa_stream_new(client_.Context(), "capture", &streamFormat, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseCapture::OnState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
    const pa_buffer_attr attr = FragmentsOf(static_cast<uint32_t>(fragmentBytes));
    // DONT_MOVE: the server would carry a stream whose source goes away over
    // to another source; for a bound device that is device loss instead.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return false;
    return WaitStreamReady(client_, stream_);
  }

 private:
  static void OnState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    if (StreamFailed(stream) && self->callbacks_.lost) self->callbacks_.lost();
    self->client_.Signal();
  }

  static void OnRead(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    DrainReadable(stream, [self](const void* bytes, size_t length) {
      self->callbacks_.data(static_cast<const uint8_t*>(bytes), length);
    });
  }

  PulseClient client_;
  CaptureCallbacks callbacks_;
  pa_stream* stream_ = nullptr;
};

std::unique_ptr<CaptureStream> OpenCapture(const std::string& source, const PcmFormat& format,
                                           size_t fragmentBytes, CaptureCallbacks callbacks) {
  auto capture = std::make_unique<PulseCapture>(std::move(callbacks));
  if (!capture->Open(source, format, fragmentBytes)) return nullptr;
  return capture;
}

// --- Input level.

// Peaks a second: more than a meter redrawn 10 times a second needs.
constexpr uint32_t kPeaksPerSecond = 25;

// A record stream of peaks rather than samples, beside whatever records the
// source: the server sends the loudest sample of every 1/kPeaksPerSecond s
// as one float, which is how mixers show a source's level. The callback runs
// on the client's loop thread.
class PulseLevelMonitor final : public CaptureStream {
 public:
  explicit PulseLevelMonitor(std::function<void(float)> peak)
      : client_("speech engine input level"), peak_(std::move(peak)) {}
  ~PulseLevelMonitor() override {
    PulseClient::Lock lock(client_);
    ReleaseRecordStream(stream_);
  }

  bool Open(const std::string& source) {
    const pa_sample_spec peaks{PA_SAMPLE_FLOAT32NE, kPeaksPerSecond, 1};
    if (!client_.Connect()) return false;
    PulseClient::Lock lock(client_);
    stream_ = pa_stream_new(client_.Context(), "input level", &peaks, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseLevelMonitor::OnState, this);
    pa_stream_set_read_callback(stream_, &PulseLevelMonitor::OnRead, this);
    const pa_buffer_attr attr = FragmentsOf(sizeof(float));  // every peak as it is measured
    // DONT_INHIBIT_AUTO_SUSPEND: a meter alone keeps no device awake.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return false;
    return WaitStreamReady(client_, stream_);
  }

 private:
  static void OnState(pa_stream*, void* data) {
    static_cast<PulseLevelMonitor*>(data)->client_.Signal();
  }

  static void OnRead(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseLevelMonitor*>(data);
    DrainReadable(stream, [self](const void* bytes, size_t length) {
      // A hole (null bytes) has no peak to report.
      for (size_t at = 0; bytes != nullptr && at + sizeof(float) <= length; at += sizeof(float)) {
        float peak;
        std::memcpy(&peak, static_cast<const uint8_t*>(bytes) + at, sizeof peak);
        self->peak_(std::fabs(peak));
      }
    });
  }

  PulseClient client_;
  std::function<void(float)> peak_;
  pa_stream* stream_ = nullptr;
};

std::unique_ptr<CaptureStream> OpenLevelMonitor(const std::string& source,
                                                std::function<void(float)> peak) {
  auto monitor = std::make_unique<PulseLevelMonitor>(std::move(peak));
  if (source.empty() || !monitor->Open(source)) return nullptr;
  return monitor;
}

// --- Playback.

class PulsePlayback final : public PlaybackStream {
 public:
  PulsePlayback(std::shared_ptr<PulseClient> client, std::function<void()> lost)
      : client_(std::move(client)), lost_(std::move(lost)) {}
  ~PulsePlayback() override {
    PulseClient::Lock lock(*client_);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // The caller holds the lock.
  bool Open(const pa_sample_spec& streamFormat, const PlaybackOptions& options) {
    pa_channel_map map;
    if (!pa_channel_map_init_extend(&map, streamFormat.channels, PA_CHANNEL_MAP_DEFAULT))
      return false;
    stream_ = pa_stream_new(client_->Context(), options.role.c_str(), &streamFormat, &map);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulsePlayback::OnState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::OnWritable, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);
    int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
    if (options.startPaused) flags |= PA_STREAM_START_CORKED;
    if (options.targetLatencyUs > 0) {
      attr.tlength = static_cast<uint32_t>(
          pa_usec_to_bytes(static_cast<pa_usec_t>(options.targetLatencyUs), &streamFormat));
      flags |= PA_STREAM_ADJUST_LATENCY;
    }
    if (pa_stream_connect_playback(stream_, nullptr, &attr, static_cast<pa_stream_flags_t>(flags),
                                   nullptr, nullptr) < 0)
      return false;
    return WaitStreamReady(*client_, stream_);
  }

  bool Write(const uint8_t* bytes, size_t length) override {
    PulseClient::Lock lock(*client_);
    while (length > 0) {
      if (!Usable()) return false;
      const size_t room = pa_stream_writable_size(stream_);
      if (room == 0 || room == static_cast<size_t>(-1)) {
        client_->Wait();
        continue;
      }
      const size_t n = std::min(room, length);
      if (pa_stream_write(stream_, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
      bytes += n;
      length -= n;
    }
    return true;
  }

  bool Drain() override {
    PulseClient::Lock lock(*client_);
    if (!Usable()) return false;
    drained_ = false;
    pa_operation* op = pa_stream_drain(stream_, &PulsePlayback::OnDrained, this);
    if (!op) return false;
    while (!drained_ && Usable()) client_->Wait();
    // Cut short, the drain still runs at the server; its answer must not
    // reach this stream, which may be gone by then.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return drained_;
  }

  int64_t HeardUs() override {
    PulseClient::Lock lock(*client_);
    pa_usec_t played = 0;
    if (stream_ && pa_stream_get_time(stream_, &played) == 0)
      heardUs_ = std::max(heardUs_, static_cast<int64_t>(played));
    return heardUs_;
  }

  void SetPaused(bool paused) override {
    PulseClient::Lock lock(*client_);
    if (Usable()) Release(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
  }

  void Flush() override {
    PulseClient::Lock lock(*client_);
    if (Usable()) Release(pa_stream_flush(stream_, nullptr, nullptr));
  }

  void Interrupt() override {
    PulseClient::Lock lock(*client_);
    interrupted_ = true;
    client_->Signal();
  }

  void Resume() override {
    PulseClient::Lock lock(*client_);
    interrupted_ = false;
  }

  bool Lost() const override {
    PulseClient::Lock lock(*client_);
    return !client_->Good() || !stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY;
  }

 private:
  static void Release(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  bool Usable() const {
    return !interrupted_ && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  static void OnState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    if (StreamFailed(stream) && self->lost_) self->lost_();
    self->client_->Signal();
  }
  static void OnWritable(pa_stream*, size_t, void* data) {
    static_cast<PulsePlayback*>(data)->client_->Signal();
  }
  static void OnDrained(pa_stream*, int success, void* data) {
    auto* self = static_cast<PulsePlayback*>(data);
    if (success) self->drained_ = true;
    self->client_->Signal();
  }

  std::shared_ptr<PulseClient> client_;
  std::function<void()> lost_;
  pa_stream* stream_ = nullptr;
  int64_t heardUs_ = 0;
  bool drained_ = false;
  bool interrupted_ = false;
};

// A connection to the server that has a default sink; the streams share it.
class PulseOutput final : public Output {
 public:
  PulseOutput() : client_(std::make_shared<PulseClient>("speech engine playback")) {}

  bool Open() {
    if (!client_->Connect()) return false;
    PulseClient::Lock lock(*client_);
    return !client_->DefaultSink().empty();
  }

  std::unique_ptr<PlaybackStream> OpenStream(const PcmFormat& format,
                                             const PlaybackOptions& options) override {
    pa_sample_spec streamFormat;
    if (!StreamFormatFor(format, &streamFormat)) return nullptr;
    auto stream = std::make_unique<PulsePlayback>(client_, options.lost);
    PulseClient::Lock lock(*client_);
    if (!client_->Good() || !stream->Open(streamFormat, options)) return nullptr;
    return stream;
  }

  bool Alive() const override {
    PulseClient::Lock lock(*client_);
    return client_->Good();
  }

 private:
  std::shared_ptr<PulseClient> client_;
};

std::unique_ptr<Output> OpenOutput() {
  auto output = std::make_unique<PulseOutput>();
  if (!output->Open()) return nullptr;
  return output;
}

}  // namespace

const Backend& PulseBackend() {
  static const Backend backend{"pulseaudio",      &Reachable,       &ListSources,
                               &OpenCapture,      &OpenOutput,      &ReadSourceLevel,
                               &WriteSourceLevel, &OpenLevelMonitor};
  return backend;
}

}  // namespace mediacore::audio
