/*
 * Turns settings and configuration text into device specs, and each spec into a moniker that binds
 * to a capture source playing a WAV file. The source loads the file through a shared cache of
 * resampled audio, then a thread of its own cuts it into buffers at a pace set by the speed
 * factor. Starting the stream creates that thread, release rewinds to the start of the file, and
 * stopping joins the thread. Mixer levels are kept outside the sources, in a process-wide table.
 */
#include "mediacore/platform/capture/virtual_mic.h"

#include <samplerate.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "mediacore/platform/capture/capture_source.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"

namespace mediacore {

namespace {

// Offered when a spec names no rates.
const std::vector<uint32_t> kDefaultRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// --- Configuration -------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& line) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t i = 0;
  // Reads one key=value per turn. The first word without '=' or an unclosed quote ends the parse,
  // and the pairs found so far are kept.
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t keyStart = i;
    while (i < line.size() && line[i] != '=' &&
           !std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
    }
    if (i >= line.size() || line[i] != '=') break;
    std::string key = line.substr(keyStart, i - keyStart);
    ++i;
    std::string value;
    // A quoted value runs to the next quote and may hold spaces; there is no escape for a quote
    // inside it.
    if (i < line.size() && line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) break;
      value = line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const size_t valueStart = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      value = line.substr(valueStart, i - valueStart);
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

std::vector<uint32_t> ParseRates(const std::string& text) {
  std::vector<uint32_t> rates;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Text that is not a number becomes 0 and falls out at the range check, so "44100,x,48000"
    // gives 44100 and 48000.
    const unsigned long rate = std::strtoul(item.c_str(), nullptr, 10);
    if (rate >= 1000 && rate <= 384000) rates.push_back(static_cast<uint32_t>(rate));
  }
  return rates;
}

bool ApplyPair(VirtualMicSpec& entry, int& count, const std::string& key,
               const std::string& value) {
  if (key == "description") {
    entry.description = FromUtf8(value);
  } else if (key == "name") {
    entry.friendlyName = FromUtf8(value);
  } else if (key == "wav") {
    entry.wavPath = value;
  } else if (key == "rates") {
    entry.rates = ParseRates(value);
    // An empty list would read as "use the defaults" later, so a rates= without one usable rate
    // rejects the line.
    return !entry.rates.empty();
  } else if (key == "mixer") {
    if (value == "filter")
      entry.mixer = MixerPlace::Filter;
    else if (value == "pin")
      entry.mixer = MixerPlace::Pin;
    else if (value == "none")
      entry.mixer = MixerPlace::None;
    else
      return false;
  } else if (key == "level") {
    entry.level = std::clamp(std::strtod(value.c_str(), nullptr), 0.0, 1.0);
  } else if (key == "agc") {
    entry.automaticGain = value == "1";
  } else if (key == "speed") {
    entry.speed = std::strtod(value.c_str(), nullptr);
    // Stream divides by the speed, so zero, negative or unreadable values are refused here.
    return entry.speed > 0.0;
  } else if (key == "lose-after-ms") {
    entry.loseAfterMs = std::strtoll(value.c_str(), nullptr, 10);
  } else if (key == "bag") {
    entry.brokenBag = value == "broken";
  } else if (key == "count") {
    count = std::clamp(std::atoi(value.c_str()), 1, 1000);
  } else {
    return false;
  }
  return true;
}

// With count 3 and the name "mic" this adds "mic #1", "mic #2" and "mic #3"; with count 1 the name
// stays as it is. An empty name stays empty, so a device without a description does not gain one
// from the suffix.
void AddNumbered(std::vector<VirtualMicSpec>& specs, const VirtualMicSpec& entry, int count) {
  for (int k = 1; k <= count; ++k) {
    VirtualMicSpec copy = entry;
    if (count > 1) {
      const std::u16string suffix = FromUtf8(" #" + std::to_string(k));
      if (!copy.description.empty()) copy.description += suffix;
      if (!copy.friendlyName.empty()) copy.friendlyName += suffix;
    }
    specs.push_back(std::move(copy));
  }
}

// --- Audio ---------------------------------------------------------------------

// A file's audio as 16-bit frames at one rate and channel count, cached so
// that each rebuild of a capture graph does not resample again.
using Pcm = std::shared_ptr<const std::vector<int16_t>>;

// Converts to floats of about -1 to 1 and fits the channel count: surplus source channels are
// dropped, and missing ones repeat the last, so mono fills both sides of stereo. The source must
// have at least one channel and 8 bits per sample, which LoadResampled checks first.
std::vector<float> ToFloatFrames(const WavData& wav, uint16_t channels) {
  const uint16_t source = wav.format.channels;
  const uint16_t bytes = static_cast<uint16_t>(wav.format.bitsPerSample / 8);
  std::vector<float> out(static_cast<size_t>(wav.frameCount) * channels);
  for (uint64_t f = 0; f < wav.frameCount; ++f) {
    for (uint16_t c = 0; c < channels; ++c) {
      const size_t at =
          (static_cast<size_t>(f) * source + std::min<uint16_t>(c, source - 1)) * bytes;
      const uint8_t* p = wav.samples.data() + at;
      float value = 0.0f;
      // 8-bit WAV samples are unsigned with silence at 128, so 0 maps to -1.0 and 128 to 0.0.
      if (bytes == 1) value = (static_cast<float>(p[0]) - 128.0f) / 128.0f;
      if (bytes >= 2) {
        // Takes the two most significant bytes of a little-endian sample. For 24 bits these are
        // p[1] and p[2]; the lowest byte is dropped, as the output has 16 bits anyway.
        value =
            static_cast<float>(static_cast<int16_t>(p[bytes - 2] | (p[bytes - 1] << 8))) / 32768.0f;
      }
      out[static_cast<size_t>(f) * channels + c] = value;
    }
  }
  return out;
}

// Returns null when the file is missing, unreadable or cannot be converted; failures are not
// cached, so the next call tries again.
Pcm LoadResampled(const std::string& path, uint32_t rate, uint16_t channels) {
  static std::mutex cacheMutex;
  static std::map<std::string, Pcm> cache;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return nullptr;
  // Size and modification time are part of the key, so a file rewritten under the same name is
  // loaded afresh instead of served from the cache.
  const std::string key = path + '|' + std::to_string(info.st_size) + '|' +
                          std::to_string(info.st_mtim.tv_sec) + '.' +
                          std::to_string(info.st_mtim.tv_nsec) + '|' + std::to_string(rate) + '|' +
                          std::to_string(channels);
  // Held through loading and resampling, so two sources asking for the same audio do the work
  // once; a request for another file waits as well.
  std::lock_guard<std::mutex> lock(cacheMutex);
  if (auto found = cache.find(key); found != cache.end()) return found->second;

  WavData wav;
  if (FAILED(ReadWavFile(FromUtf8(path).c_str(), wav)) || wav.format.channels == 0 ||
      wav.format.samplesPerSec == 0 || wav.format.bitsPerSample < 8) {
    return nullptr;
  }
  std::vector<float> input = ToFloatFrames(wav, channels);
  const double ratio = static_cast<double>(rate) / wav.format.samplesPerSec;
  // Room for the expected frames plus 16 to spare for rounding: 1000 frames from 16000 to 48000 Hz
  // give 3000 + 16. The frames actually produced are read from output_frames_gen below.
  std::vector<float> output(static_cast<size_t>(static_cast<double>(wav.frameCount) * ratio + 16) *
                            channels);
  SRC_DATA data{};
  data.data_in = input.data();
  data.input_frames = static_cast<long>(wav.frameCount);
  data.data_out = output.data();
  data.output_frames = static_cast<long>(output.size() / channels);
  data.src_ratio = ratio;
  if (src_simple(&data, SRC_SINC_FASTEST, channels) != 0) return nullptr;
  auto pcm = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(data.output_frames_gen) *
                                                    channels);
  // Full scale 1.0 would become 32768, one more than 16 bits can hold, and resampling can
  // overshoot further, so values are clamped before the cast.
  for (size_t i = 0; i < pcm->size(); ++i) {
    (*pcm)[i] = static_cast<int16_t>(std::clamp(output[i] * 32768.0f, -32768.0f, 32767.0f));
  }
  // Bounds the memory by emptying the whole cache once it holds 17 entries. Sources still playing
  // an entry keep it alive through their own shared pointer.
  if (cache.size() > 16) cache.clear();
  cache[key] = pcm;
  return pcm;
}

// --- Mixer ---------------------------------------------------------------------

// The level of each virtual device lives as long as the process, as a
// device's own would across graphs.
class VirtualMixer : public InputMixer {
 public:
  VirtualMixer(std::string key, double initial, bool automaticGain)
      : key_(std::move(key)), automaticGain_(automaticGain) {
    std::lock_guard<std::mutex> lock(Mutex());
    // try_emplace leaves an existing level alone: the configured level counts only the first time
    // a key is seen, and a level set later survives new mixers for that key.
    Levels().try_emplace(key_, initial);
  }
  HRESULT GetEnable(bool* enabled) override {
    if (!enabled) return E_POINTER;
    *enabled = true;
    return S_OK;
  }
  HRESULT GetMixLevel(double* level) override {
    if (!level) return E_POINTER;
    std::lock_guard<std::mutex> lock(Mutex());
    *level = automaticGain_ ? kAutomaticGain : Levels()[key_];
    return S_OK;
  }
  HRESULT PutMixLevel(double level) override {
    // Negative levels are refused, while levels above 1.0 are stored as 1.0. With automatic gain
    // the value is stored too, but GetMixLevel goes on reporting kAutomaticGain.
    if (level < 0.0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(Mutex());
    Levels()[key_] = std::min(level, 1.0);
    return S_OK;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  // Shared by all mixers; call it only with Mutex() held.
  static std::map<std::string, double>& Levels() {
    static std::map<std::string, double> levels;
    return levels;
  }
  std::string key_;
  bool automaticGain_;
};

// A pin that only states its direction and hands out the mixer it was given, if there is one.
class VirtualPin : public CapturePin {
 public:
  VirtualPin(PinDirection direction, std::shared_ptr<InputMixer> mixer)
      : direction_(direction), mixer_(std::move(mixer)) {}
  PinDirection Direction() const override { return direction_; }
  HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) override {
    if (!mixer) return E_POINTER;
    *mixer = mixer_;
    return mixer_ ? S_OK : E_NOINTERFACE;
  }

 private:
  PinDirection direction_;
  std::shared_ptr<InputMixer> mixer_;
};

// --- Source filter ---------------------------------------------------------------

class VirtualMicSource : public CaptureSourceBase {
 public:
  explicit VirtualMicSource(const VirtualMicSpec& entry)
      : CaptureSourceBase(entry.rates.empty() ? kDefaultRates : entry.rates), spec_(entry) {
    if (entry.mixer != MixerPlace::None) {
      // The two names form the level's key, so devices with the same description and friendly name
      // share one level.
      mixer_ = std::make_shared<VirtualMixer>(
          ToUtf8(entry.description) + '|' + ToUtf8(entry.friendlyName), entry.level,
          entry.automaticGain);
    }
    // An output pin first, as a capture device has, then the input line.
    pins_.push_back(std::make_shared<VirtualPin>(PinDirection::Output, nullptr));
    // The mixer is offered in one place only: on this pin, or by the filter's own QueryInputMixer.
    // With MixerPlace::None neither has it.
    pins_.push_back(std::make_shared<VirtualPin>(
        PinDirection::Input, entry.mixer == MixerPlace::Pin ? mixer_ : nullptr));
  }
  // The thread uses this class's members, so it has to be joined before they are destroyed;
  // destroying a joinable std::thread would also end the process.
  ~VirtualMicSource() override { StopStreaming(); }

  HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) override {
    if (!mixer) return E_POINTER;
    *mixer = spec_.mixer == MixerPlace::Filter ? mixer_ : nullptr;
    return *mixer ? S_OK : E_NOINTERFACE;
  }
  std::vector<std::shared_ptr<CapturePin>> Pins() override { return pins_; }

 protected:
  HRESULT StartStreaming() override {
    // Loading here makes an unreadable file fail the start, and puts the audio in the cache for
    // OnRelease to find. An empty path is valid and plays silence.
    pcm_ = spec_.wavPath.empty()
               ? nullptr
               : LoadResampled(spec_.wavPath, Format().sampleRate, Format().channels);
    if (!spec_.wavPath.empty() && !pcm_) {
      LogFailure("capture start", spec_.wavPath,
                 "the virtual microphone's file cannot be read as PCM WAV");
      return E_FAIL;
    }
    // BufferBytes() counts bytes and the buffer holds 16-bit samples, hence the half.
    buffer_.assign(BufferBytes() / 2, 0);
    if (buffer_.empty()) return E_FAIL;
    // Both flags are reset before the thread exists, so it cannot see values left from the
    // previous run.
    stopping_ = false;
    lost_ = false;
    thread_ = std::thread([this] { Stream(); });
    return S_OK;
  }

  void StopStreaming() override {
    {
      // Setting the flag under the mutex closes the gap between the thread's check of stopping_
      // and its going to sleep, in which the notification would be lost.
      std::lock_guard<std::mutex> lock(wakeMutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The joinable check makes a repeated stop, or a stop without a start, harmless.
    if (thread_.joinable()) thread_.join();
  }

  // Each take plays the file as it is named and holds at its start; the
  // host thread waits for it here, not the streaming thread.
  void OnRelease() override {
    positionSamples_ = 0;
    std::string path = spec_.wavAtCaptureStart ? spec_.wavAtCaptureStart() : std::string();
    if (path.empty()) path = spec_.wavPath;
    if (path.empty()) return;
    // Resolved from the cache when the file is unchanged since StartStreaming. Unlike there, a
    // failure does not stop the stream: pcm_ is null and ProduceBuffer fills with zeros.
    pcm_ = LoadResampled(path, Format().sampleRate, Format().channels);
    if (!pcm_) {
      LogFailure("capture start", path,
                 "the virtual microphone's file cannot be read as PCM WAV: the take is silent");
    }
  }

 private:
  void Stream() {
    using Clock = std::chrono::steady_clock;
    const double bufferSeconds =
        static_cast<double>(buffer_.size() / Format().channels) / Format().sampleRate;
    // The real time between buffers: 800 frames at 16000 Hz last 50 ms, and at speed 10 one is
    // sent every 5 ms.
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(bufferSeconds / spec_.speed));
    auto next = Clock::now() + interval;
    std::unique_lock<std::mutex> wait(wakeMutex_);
    // wait_until returns the predicate's value, so a timeout gives false and runs the body, while
    // a stop gives true and ends the loop.
    while (!wake_.wait_until(wait, next, [this] { return stopping_; })) {
      // Advances from the planned time, not from the current one, so delays do not add up; after a
      // late buffer the following ones come sooner until the schedule is met.
      next += interval;
      // Released while producing, so that StopStreaming can set its flag during a slow delivery.
      // The loop condition then sees it before another wait.
      wait.unlock();
      ProduceBuffer();
      wait.lock();
    }
  }

  void ProduceBuffer() {
    std::lock_guard<std::mutex> lock(deliverMutex_);
    // While the stream is not flowing nothing is consumed, so the position stands still and no
    // audio is skipped.
    if (!flowing_ || lost_) return;
    const size_t have = pcm_ ? pcm_->size() : 0;
    for (size_t i = 0; i < buffer_.size(); ++i) {
      const size_t at = positionSamples_ + i;
      // Past the end of the file, or without one, the samples are zeros; a last partial buffer is
      // filled up with silence.
      buffer_[i] = at < have ? (*pcm_)[at] : 0;
    }
    positionSamples_ += buffer_.size();
    const uint64_t playedMs = positionSamples_ / Format().channels * 1000 / Format().sampleRate;
    // A negative limit means the device is never lost. With a limit of 100 and buffers of 50 ms,
    // the first two are delivered and the third, at 150 ms, reports the loss instead of being
    // sent.
    if (spec_.loseAfterMs >= 0 && static_cast<int64_t>(playedMs) > spec_.loseAfterMs) {
      lost_ = true;
      ReportDeviceLost();
      return;
    }
    DeliverLocked(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size() * 2);
  }

  VirtualMicSpec spec_;
  std::shared_ptr<InputMixer> mixer_;
  std::vector<std::shared_ptr<CapturePin>> pins_;
  Pcm pcm_;
  std::vector<int16_t> buffer_;
  // Counts interleaved samples, not frames, since the last release; it is divided by the channel
  // count before being turned into time.
  size_t positionSamples_ = 0;
  bool lost_ = false;
  std::thread thread_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// Holds its own copy of the spec, and every bind creates a new source from it. A device with a
// broken bag fails to read its properties but can still be bound.
class VirtualMicMoniker : public DeviceMoniker {
 public:
  explicit VirtualMicMoniker(VirtualMicSpec entry) : spec_(std::move(entry)) {}
  HRESULT ReadProperty(const char16_t* name, std::u16string* value) override {
    if (!name || !value) return E_POINTER;
    if (spec_.brokenBag) return E_FAIL;
    return ReadDeviceProperty(name, spec_.description, spec_.friendlyName, value);
  }
  HRESULT BindToFilter(std::shared_ptr<CaptureFilter>* filter) override {
    if (!filter) return E_POINTER;
    *filter = std::make_shared<VirtualMicSource>(spec_);
    return S_OK;
  }

 private:
  VirtualMicSpec spec_;
};

}  // namespace

std::vector<VirtualMicSpec> ParseVirtualMicConfig(const std::string& text, double speed) {
  std::vector<VirtualMicSpec> specs;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Cuts a comment only if no quote comes before the '#', so name="Mic #1" stays whole. In
    // name="Mic" # note the line is not cut, but SplitPairs stops at the lone '#', which has no
    // '='.
    if (const size_t hash = line.find('#'); hash != std::string::npos && line.find('"') > hash) {
      line.resize(hash);
    }
    auto pairs = SplitPairs(line);
    if (pairs.empty()) continue;
    VirtualMicSpec entry;
    // The common speed is set before the pairs are applied, so a speed= on the line overrides it.
    entry.speed = speed;
    int count = 1;
    bool understood = true;
    // After the first pair that fails, the rest are not applied and the line adds no device. If a
    // key is repeated, its last value wins.
    for (const auto& [key, value] : pairs)
      understood = understood && ApplyPair(entry, count, key, value);
    if (understood) AddNumbered(specs, entry, count);
  }
  return specs;
}

std::vector<VirtualMicSpec> ReadVirtualMicSpecs(const VirtualMicSettings& settings) {
  std::vector<VirtualMicSpec> specs;
  // Zero or negative settings fall back to real time, as Stream divides by this factor.
  const double speed = settings.speed > 0.0 ? settings.speed : 1.0;
  if (!settings.wavPath.empty()) {
    VirtualMicSpec entry;
    entry.description = u"Virtual Microphone";
    entry.friendlyName = u"virtual-mic";
    entry.wavPath = settings.wavPath;
    entry.wavAtCaptureStart = settings.wavAtCaptureStart;
    entry.speed = speed;
    specs.push_back(std::move(entry));
  }
  if (!settings.configPath.empty()) {
    std::ifstream in(settings.configPath);
    std::stringstream text;
    // A file that cannot be opened yields empty text, and so no further devices rather than an
    // error.
    text << in.rdbuf();
    for (auto& entry : ParseVirtualMicConfig(text.str(), speed)) specs.push_back(std::move(entry));
  }
  return specs;
}

std::shared_ptr<DeviceMoniker> CreateVirtualMicMoniker(const VirtualMicSpec& entry) {
  return std::make_shared<VirtualMicMoniker>(entry);
}

}  // namespace mediacore
