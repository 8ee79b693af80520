/*
 * Builds, starts and tears down the two device graphs: one recording to an ASF file, one
 * previewing into a null renderer. Both share BuildGrabbedDevice, which binds the device, fixes
 * the format and hooks a callback to the grabber. The recording graph runs as soon as it is built
 * but with its stream held, so StartCapture has only to release the stream. From then on SampleCB
 * fills the channel buffers on the streaming thread, which is why teardown stops the graph before
 * it frees anything.
 */
#include "auralis/capture/capture_graph.h"

#include <algorithm>
#include <vector>

#include "auralis/capture/capture_devices.h"
#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/graph/renderers.h"
#include "mediacore/session/capture_device.h"
#include "mediacore/session/session_ops.h"

namespace auralis {

using namespace mediacore;

// One callback object per graph, because HookGrabber overwrites its session and window; with a
// shared one, building the preview would redirect the recording's buffers.
CAudioSampleCallback captureCallback;
CAudioSampleCallback setupCallback;

namespace {

constexpr int32_t kAudioCapsSize = 52;

HRESULT AddDevice(CaptureSession& session) {
  // Binding comes first: the lookups below search the capture filter it puts in the session. They
  // yield the interfaces SetCaptureFormat later uses for the format and the buffer size.
  HRESULT hr = BindCaptureDevice(session, VirtualMicSettingsFromEnvironment());
  if (FAILED(hr)) return hr;
  hr = session.captureBuilder->FindInterface(PinCategory::Capture, MajorType::Audio,
                                             session.captureFilter, &session.streamConfig);
  if (FAILED(hr)) return hr;
  hr = session.captureBuilder->FindInterface(PinCategory::Capture, MajorType::Audio,
                                             session.captureFilter, &session.bufferNegotiation);
  if (FAILED(hr)) return hr;
  return session.graphBuilder->AddFilter(session.captureFilter, u"Audio Capture");
}

HRESULT AddGrabber(MediaSession& session) {
  std::shared_ptr<SampleGrabber> grabber;
  HRESULT hr = CreateSampleGrabber(&grabber);
  if (FAILED(hr)) return hr;
  // grabberFilter and sampleGrabber hold the same object, once as a filter for the graph and once
  // for its grabber calls.
  session.grabberFilter = grabber;
  hr = session.graphBuilder->AddFilter(session.grabberFilter, u"Sample Grabber");
  if (FAILED(hr)) return hr;
  session.sampleGrabber = grabber;
  WmMediaType accepted;
  accepted.majortype = MajorType::Audio;
  accepted.subtype = SubType::PCM;
  accepted.formattype = FormatType::WaveFormatEx;
  return session.sampleGrabber->SetMediaType(&accepted);
}

// For a device offering 44100 to 48000, a wish of 16000 becomes 44100 and one of 96000 becomes
// 48000.
void ClampRate(MediaSession& session) {
  uint32_t rate = std::min(session.sampleRate, session.maxSampleRate);
  if (rate <= session.minSampleRate) rate = session.minSampleRate;
  session.sampleRate = rate;
}

HRESULT SetCaptureFormat(MediaSession& session) {
  MediaTypeBlock type;
  HRESULT hr = MakePcmMediaType(&type, session.sampleRate, session.channels, session.bitsPerSample);
  if (FAILED(hr)) return hr;
  hr = session.streamConfig->SetFormat(type.get());
  if (FAILED(hr)) return hr;
  const uint32_t blockAlign = session.channels * (session.bitsPerSample / 8u);
  const uint32_t bytesPerSecond = session.sampleRate * blockAlign;
  AllocatorProperties properties;
  // For 20 ms of 16000 Hz mono at 16 bits, blockAlign is 2 and bytesPerSecond 32000, which gives
  // 640 bytes, or 320 samples.
  properties.bufferBytes = static_cast<int32_t>(static_cast<float>(session.bufferMs) / 1000.0f *
                                                static_cast<float>(bytesPerSecond));
  return session.bufferNegotiation->SuggestAllocatorProperties(&properties);
}

HRESULT HookGrabber(MediaSession& session, CAudioSampleCallback& callback) {
  HRESULT hr = session.sampleGrabber->SetBufferSamples(true);
  if (FAILED(hr)) return hr;
  // The target is filled in before the grabber learns of the callback, since SampleCB gives up
  // without a session. The 0 passed below selects SampleCB; BufferCB does nothing.
  callback.session = &session;
  callback.window = session.notifyWindow;
  hr = session.sampleGrabber->SetCallback(&callback, 0);
  if (FAILED(hr)) return hr;
  return AllocateChannelBuffers(session, session.bufferMs);
}

HRESULT AddWriter(MediaSession& session, std::shared_ptr<BaseFilter>& writer) {
  HRESULT hr =
      session.captureBuilder->SetOutputFileName(OutputSubtype::Asf, session.fileName, &writer);
  if (FAILED(hr)) return hr;
  std::shared_ptr<AsfWriterFilter> config = QueryConfigAsfWriter(writer);
  if (!config) return S_OK;  // the writer keeps its own profile
  std::shared_ptr<WMProfile> profile;
  hr = CreateEncodingProfile(session, profile);
  if (FAILED(hr)) return hr;
  return config->ConfigureFilterUsingProfile(*profile);
}

HRESULT HoldStream(MediaSession& session) {
  // A start time of kMaxTime is never reached, so the stream stays held while the graph runs.
  const int64_t noStart = kMaxTime;
  return session.captureBuilder->ControlStream(PinCategory::Capture, MajorType::Audio, nullptr,
                                               &noStart, nullptr, 0, 0);
}

HRESULT RunHeld(MediaSession& session) {
  HRESULT hr = session.mediaControl->Run();
  // S_FALSE means the graph has not finished its change to running. GetState waits for it up to
  // kStateWaitMs; its own result is not looked at, and S_FALSE still passes the callers' FAILED
  // test as success.
  if (hr == S_FALSE) {
    FilterState state;
    session.mediaControl->GetState(kStateWaitMs, &state);
  }
  return hr;
}

// The graph, the bound device and the grabber in the device's clamped format,
// announcing every buffer through `callback`: what both graphs start with.
HRESULT BuildGrabbedDevice(CaptureSession& session, CAudioSampleCallback& callback) {
  HRESULT hr = CreateGraph(session);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = session.captureBuilder->SetFiltergraph(session.graphBuilder))) return hr;
  // Enumerated again here so that deviceIndex is clamped to the devices present now, before
  // AddDevice binds one.
  if (!EnumerateCaptureDevices(session)) return E_FAIL;
  if (FAILED(hr = AddDevice(session))) return hr;
  if (FAILED(hr = AddGrabber(session))) return hr;
  // The order matters: the rates come from the streamConfig AddDevice found, the clamp needs those
  // rates, and both the format and the channel buffers must use the clamped rate.
  ReadCaptureRates(session);
  ClampRate(session);
  if (FAILED(hr = SetCaptureFormat(session))) return hr;
  return HookGrabber(session, callback);
}

HRESULT Build(CaptureSession& session) {
  HRESULT hr = BuildGrabbedDevice(session, captureCallback);
  if (FAILED(hr)) return hr;
  std::shared_ptr<BaseFilter> writer;
  if (FAILED(hr = AddWriter(session, writer))) return hr;
  hr = session.captureBuilder->RenderStream(PinCategory::Capture, MajorType::Audio,
                                            session.captureFilter, session.grabberFilter, writer);
  if (FAILED(hr)) return hr;
  // Held before the graph runs; the other way round, sound from before the take could reach the
  // file.
  if (FAILED(hr = HoldStream(session))) return hr;
  return RunHeld(session);
}

// Device -> grabber -> null renderer, not run: nothing is recorded.
HRESULT BuildPreview(CaptureSession& session) {
  HRESULT hr = BuildGrabbedDevice(session, setupCallback);
  if (FAILED(hr)) return hr;
  session.nullRenderer = CreateNullRenderer();
  if (!session.nullRenderer) return E_OUTOFMEMORY;
  hr = session.graphBuilder->AddFilter(session.nullRenderer, u"Null Renderer");
  if (FAILED(hr)) return hr;
  hr = session.captureBuilder->RenderStream(PinCategory::Capture, MajorType::Audio,
                                            session.captureFilter, session.grabberFilter,
                                            session.nullRenderer);
  if (FAILED(hr)) return hr;
  // Our capture outputs start held; the preview's flows from the moment it runs.
  const int64_t noStop = kMaxTime;
  return session.captureBuilder->ControlStream(PinCategory::Capture, MajorType::Audio, nullptr,
                                               nullptr, &noStop, 0, 0);
}

}  // namespace

HRESULT CAudioSampleCallback::QueryInterface(const Guid& id, void** object) {
  if (!object) return E_POINTER;
  // Hands out a plain pointer without counting, as AddRef and Release are constant; the callbacks
  // are globals and outlive the graphs.
  if (id == kSampleGrabberCallbackId) {
    *object = static_cast<SampleGrabberCallback*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CAudioSampleCallback::SampleCB(double, const MediaSample* sample) {
  if (!sample || !sample->data || !session) return 0;
  MediaSession& target = *session;
  const size_t channels = target.channels;
  if (channels > 0) {
    const size_t frameBytes = 2 * channels;
    // Frames beyond bufferMs worth of samples are dropped, which keeps the writes within the
    // channel buffers however large the delivered buffer is.
    const size_t capacity = SampleCount(target.bufferMs, target.sampleRate);
    // Channels past kMaxChannels are not stored, but frameBytes still counts them, so the step to
    // the next frame stays right.
    const size_t stored = std::min<size_t>(channels, kMaxChannels);
    const uint8_t* bytes = sample->data;
    // Whole frames only: a trailing partial frame would be read past its end.
    for (size_t i = 0, start = 0; start + frameBytes <= sample->length && i < capacity;
         ++i, start += frameBytes) {
      for (size_t c = 0; c < stored; ++c) {
        int16_t* buffer = target.channelBuffers[c];
        if (!buffer) continue;
        const uint8_t* at = bytes + start + 2 * c;
        // Puts the low byte first whatever the host's byte order or the data's alignment; bytes
        // 0x00 0x80 give 32768, which the cast turns into -32768.
        buffer[i] = static_cast<int16_t>(at[0] | (at[1] << 8));
      }
    }
  }
  if (window) window->PostMessage(kSampleMessage, 0, reinterpret_cast<intptr_t>(&target));
  // Runs on the streaming thread after the channel buffers are filled, so the next buffer is
  // delayed by however long it takes.
  if (target.sampleCallback) target.sampleCallback(target);
  return 0;
}

bool BuildCaptureGraph(CaptureSession& session) {
  // Any graph already there (Loaded, Running or Stopped) stays untouched.
  if (session.state != Idle) return false;
  if (FAILED(Build(session))) {
    // Build can stop halfway; teardown tests the control and the grabber for null, so it copes
    // with a partly made graph.
    TearDownCaptureGraph(session);
    return false;
  }
  // Loaded here means running but held; Running is kept for a take in progress.
  session.state = Loaded;
  return true;
}

bool StartCapture(MediaSession& session) {
  // Without a builder there is no graph to release, and the state is left alone.
  if (!session.captureBuilder) return false;
  // The streaming thread reads the state of every buffer it feeds: the state
  // is written before the release hands the stream over (and not at all when
  // a take already runs), so that thread never sees it change under it.
  const uint32_t before = session.state;
  if (before != Running) session.state = Running;
  const int64_t noStop = kMaxTime;
  HRESULT hr = session.captureBuilder->ControlStream(PinCategory::Capture, MajorType::Audio,
                                                     nullptr, nullptr, &noStop, 0, 0);
  if (FAILED(hr)) {
    // Puts the earlier state back so that a refused release does not look like a running take.
    session.state = before;
    return false;
  }
  return true;
}

void TearDownCaptureGraph(MediaSession& session) {
  // Stopped first: the state changes once the streaming thread has left.
  if (session.mediaControl) session.mediaControl->Stop();
  session.state = Idle;
  // The grabber lets go of the callback before the filters are released. The channel buffers go
  // last because SampleCB writes into them.
  if (session.sampleGrabber) session.sampleGrabber->SetCallback(nullptr, 0);
  ReleaseFilters(session);
  ReleaseGraphInterfaces(session);
  FreeChannelBuffers(session);
}

bool BuildSetupGraph(CaptureSession& session) {
  if (session.state != Idle) return false;
  if (FAILED(BuildPreview(session))) {
    CloseSetupGraph(session);
    return false;
  }
  session.state = Loaded;
  return true;
}

void CloseSetupGraph(MediaSession& session) { TearDownCaptureGraph(session); }

void ReadCaptureRates(MediaSession& session) {
  // The range starts inverted so that the first rate read replaces both ends.
  session.minSampleRate = 4294967295u;
  session.maxSampleRate = 0;
  if (!session.streamConfig) return;
  int32_t count = 0;
  int32_t size = 0;
  HRESULT hr = session.streamConfig->GetNumberOfCapabilities(&count, &size);
  // Capability records of another size are not read at all, as the buffer below is handed over
  // without a length.
  if (FAILED(hr) || size != kAudioCapsSize) return;
  std::vector<uint8_t> caps(static_cast<size_t>(size));
  for (int32_t index = 0; index < count; ++index) {
    MediaTypeBlock type;
    // A capability that cannot be read is skipped and the rest still count.
    if (FAILED(session.streamConfig->GetStreamCaps(index, &type, caps.data())) || !type) continue;
    WaveFormat wave;
    if (type->formattype == FormatType::WaveFormatEx &&
        LoadWaveFormat({type->pbFormat, type->cbFormat}, wave)) {
      session.minSampleRate = std::min(session.minSampleRate, wave.samplesPerSec);
      session.maxSampleRate = std::max(session.maxSampleRate, wave.samplesPerSec);
    }
  }
}

}  // namespace auralis
