#pragma once
// The capture side of the media graph: audio input devices (PulseAudio
// sources and virtual microphones), the capture source filter with its format,
// allocator, stream and mixer controls, the sample grabber, the ASF writer
// sink and the capture graph builder that joins them.
//
// Threads: every operation here runs on the control (host) thread except
// SampleGrabberCallback::SampleCB / BufferCB, which a grabber calls on the
// capture source's streaming thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/platform/asf/asf_profile.h"
#include "mediacore/platform/graph/graph.h"

namespace mediacore {

class AsfWriter;

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The base identifier every callback object answers in the platform model
// (ours deliberately do not), and the sample-grabber callback identifier.
inline constexpr Guid kBaseInterfaceId = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid kSampleGrabberCallbackId = {
    0x6D7CDC70, 0x9888, 0x11D3, {0x8E, 0xDC, 0x00, 0xC0, 0x4F, 0x61, 0x09, 0xCF}};

inline constexpr int64_t kMaxTime = 0x7FFFFFFFFFFFFFFF;  // "no start" / "no stop"
inline constexpr double kAutomaticGain = -1.0;           // mixer level under automatic gain

enum class PinCategory { Capture, Preview };

// The capability record of an audio capture format (52 bytes, as callers check).
struct AudioStreamConfigCaps {
  Guid guid;
  uint32_t minimumChannels;
  uint32_t maximumChannels;
  uint32_t channelsGranularity;
  uint32_t minimumBitsPerSample;
  uint32_t maximumBitsPerSample;
  uint32_t bitsPerSampleGranularity;
  uint32_t minimumSampleFrequency;
  uint32_t maximumSampleFrequency;
  uint32_t sampleFrequencyGranularity;
};
static_assert(sizeof(AudioStreamConfigCaps) == 52);

// -1 in any member: no preference.
struct AllocatorProperties {
  int32_t buffers = -1;
  int32_t bufferBytes = -1;
  int32_t align = -1;
  int32_t prefix = -1;
};

// Format control of a capture output.
class StreamConfig {
 public:
  virtual ~StreamConfig() = default;
  // count of offered formats and the size of one capability record.
  virtual HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) = 0;
  // The index-th offered format (a block the caller releases) and its record,
  // `caps` pointing at `size` bytes. E_INVALIDARG for an index out of range.
  virtual HRESULT GetStreamCaps(int32_t index, MediaTypeBlock* type, uint8_t* caps) = 0;
  // 16-bit PCM at a rate between the lowest and highest offered, 1..8
  // channels; VFW_E_TYPE_NOT_ACCEPTED otherwise, VFW_E_WRONG_STATE unless stopped.
  virtual HRESULT SetFormat(const WmMediaType* type) = 0;
  virtual HRESULT GetFormat(MediaTypeBlock* type) = 0;
};

// Allocator control of a capture output: the size of each delivered buffer.
class BufferNegotiation {
 public:
  virtual ~BufferNegotiation() = default;
  // bufferBytes > 0 sets the size of every buffer; each delivered sample
  // fills it with whole frames (at least one). -1 keeps the default of 20 ms.
  virtual HRESULT SuggestAllocatorProperties(const AllocatorProperties* properties) = 0;
  virtual HRESULT GetAllocatorProperties(AllocatorProperties* properties) = 0;
};

// Recording level of an input, 0.0..1.0; kAutomaticGain under automatic gain.
class InputMixer {
 public:
  virtual ~InputMixer() = default;
  virtual HRESULT GetEnable(bool* enabled) = 0;
  virtual HRESULT GetMixLevel(double* level) = 0;
  // A negative level leaves the device as it is (E_INVALIDARG).
  virtual HRESULT PutMixLevel(double level) = 0;
};

enum class PinDirection { Input, Output };

// A pin of a capture filter, as far as the mixer search needs one.
class CapturePin {
 public:
  virtual ~CapturePin() = default;
  virtual PinDirection Direction() const = 0;
  // E_NOINTERFACE when the pin has no mixer.
  virtual HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) = 0;
};

// A capture device filter: delivers exactly-sized buffers of its format on a
// streaming thread of its own between Pause and Stop, while the stream flows.
// Device loss (the source goes away, the stream fails) posts EC_DEVICE_LOST.
class CaptureFilter : public BaseFilter, public StreamConfig, public BufferNegotiation {
 public:
  // Stream control: a held stream runs but delivers nothing; a released one
  // delivers from the moment of release. Holding returns only once a delivery
  // in progress has finished.
  virtual HRESULT SetStreamFlowing(bool flowing) = 0;
  // The filter's own mixer; E_NOINTERFACE when it has none.
  virtual HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) = 0;
  virtual std::vector<std::shared_ptr<CapturePin>> Pins() = 0;
};

// One device of the audio input category.
class DeviceMoniker {
 public:
  virtual ~DeviceMoniker() = default;
  // The device's property bag: "Description" and "FriendlyName" (either may
  // be missing: E_FAIL). E_FAIL when the bag cannot be opened.
  virtual HRESULT ReadProperty(const char16_t* name, std::u16string* value) = 0;
  virtual HRESULT BindToFilter(std::shared_ptr<CaptureFilter>* filter) = 0;
};

// Where virtual microphones come from (see virtual_mic.h); the library that
// offers them fills it from its own settings.
struct VirtualMicSettings {
  std::string wavPath;     // one device "Virtual Microphone" (empty: none)
  std::string configPath;  // a file describing further devices (empty: none)
  double speed = 1.0;      // pacing of every virtual device (1: real time)
  // When set, names the "Virtual Microphone" file anew at every capture start
  // (an empty answer keeps wavPath), so that each take plays the file named
  // when it starts.
  std::function<std::string()> wavAtCaptureStart;
};

// The audio input devices in platform order: the virtual microphones of
// `virtualMics` (see virtual_mic.h), then the sources of the
// audio backend in use: the user's default source first, the others in the
// backend's order, monitors of outputs left out. S_FALSE and an empty list
// when there is none.
HRESULT EnumerateAudioInputDevices(std::vector<std::shared_ptr<DeviceMoniker>>* devices,
                                   const VirtualMicSettings& virtualMics);

// --- Sample grabber.

// The callback a grabber calls; slot order as the platform's.
class SampleGrabberCallback {
 public:
  virtual HRESULT QueryInterface(const Guid& id, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT SampleCB(double sampleTime, const MediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sampleTime, const uint8_t* buffer, int32_t length) = 0;

 protected:
  ~SampleGrabberCallback() = default;
};

// A pass-through filter that shows every buffer to a callback before handing
// it downstream.
class SampleGrabber : public BaseFilter {
 public:
  // The type the input accepts: an Audio/PCM type without format bytes
  // accepts any PCM format. Only while stopped.
  virtual HRESULT SetMediaType(const WmMediaType* type) = 0;
  // Keep a copy of the latest buffer (GetCurrentBuffer).
  virtual HRESULT SetBufferSamples(bool buffer) = 0;
  // mode 0: SampleCB per buffer, 1: BufferCB. The callback must answer
  // kSampleGrabberCallbackId through QueryInterface (E_NOINTERFACE otherwise);
  // null unregisters, and returns once a callback in progress has finished.
  virtual HRESULT SetCallback(SampleGrabberCallback* callback, int32_t mode) = 0;
  // Two-step copy of the latest buffer: with `buffer` null *size gets its size.
  virtual HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer) = 0;
};

HRESULT CreateSampleGrabber(std::shared_ptr<SampleGrabber>* out);

// --- ASF writer sink: writes the PCM it receives into an ASF file, opened at
// Pause from Stopped and completed at Stop.
class AsfWriterFilter : public BaseFilter {
 public:
  // The writer's configuration (IConfigAsfWriter): one PCM audio stream.
  virtual HRESULT ConfigureFilterUsingProfile(const WMProfile& profile) = 0;
};

// --- Capture graph builder.

enum class OutputSubtype { Asf };

class CaptureGraphBuilder {
 public:
  HRESULT SetFiltergraph(const std::shared_ptr<GraphBuilder>& graph);
  HRESULT GetFiltergraph(std::shared_ptr<GraphBuilder>* graph) const;
  // The controls of `filter`'s capture output (category Capture, type Audio).
  // E_NOINTERFACE for a filter that is no capture device.
  HRESULT FindInterface(PinCategory category, MajorType type,
                        const std::shared_ptr<BaseFilter>& filter,
                        std::shared_ptr<StreamConfig>* out);
  HRESULT FindInterface(PinCategory category, MajorType type,
                        const std::shared_ptr<BaseFilter>& filter,
                        std::shared_ptr<BufferNegotiation>* out);
  // Adds an ASF writer for `path` to the graph (as "ASF Writer") and returns it.
  HRESULT SetOutputFileName(OutputSubtype subtype, const char16_t* path,
                            std::shared_ptr<BaseFilter>* writer);
  // Connects source -> intermediate (may be null) -> sink, all in the graph.
  HRESULT RenderStream(PinCategory category, MajorType type,
                       const std::shared_ptr<BaseFilter>& source,
                       const std::shared_ptr<BaseFilter>& intermediate,
                       const std::shared_ptr<BaseFilter>& sink);
  // Stream control of the capture outputs of `filter` (null: every capture
  // filter of the graph). start null: now, *start kMaxTime: never; stop null:
  // now, *stop kMaxTime: never. A stream flows when started and not stopped.
  HRESULT ControlStream(PinCategory category, MajorType type, BaseFilter* filter,
                        const int64_t* start, const int64_t* stop, uint16_t startCookie,
                        uint16_t stopCookie);

 private:
  std::shared_ptr<GraphBuilder> graph_;
};

HRESULT CreateCaptureGraphBuilder(std::shared_ptr<CaptureGraphBuilder>* out);

// The IConfigAsfWriter of a filter, null when it offers none.
std::shared_ptr<AsfWriterFilter> QueryConfigAsfWriter(const std::shared_ptr<BaseFilter>& filter);

}  // namespace mediacore
