/*
 * Lists the audio inputs, virtual microphones included, and reads or writes the recording level of
 * the bound device. The level travels as a percent in the session and as a fraction at the mixer.
 * Both directions try the capture filter's own mixer first and fall back to its first enabled
 * input pin when that fails.
 */
#include "auralis/capture/capture_devices.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace auralis {

using namespace mediacore;

namespace {

// Null when no filter is bound or the bound one is not a CaptureFilter; both callers test for it.
CaptureFilter* BoundFilter(MediaSession& session) {
  return dynamic_cast<CaptureFilter*>(session.captureFilter.get());
}

HRESULT FilterMixer(MediaSession& session, std::shared_ptr<InputMixer>* mixer) {
  CaptureFilter* filter = BoundFilter(session);
  return filter ? filter->QueryInputMixer(mixer) : E_NOINTERFACE;
}

// inputLevel from one mixer read; the code of the read.
HRESULT ReadLevelFrom(InputMixer& mixer, MediaSession& session) {
  double level = 0.0;
  HRESULT hr = mixer.GetMixLevel(&level);
  // Under automatic gain inputLevel keeps the -1 that ReadInputLevel stored beforehand. The cast
  // cuts the fraction off: 0.29 * 100.0 falls just below 29 and is stored as 28.
  if (SUCCEEDED(hr) && level != kAutomaticGain) {
    session.inputLevel = static_cast<int32_t>(level * 100.0);
  }
  return hr;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

VirtualMicSettings VirtualMicSettingsFromEnvironment() {
  VirtualMicSettings settings;
  settings.wavPath = Variable("AURALIS_VIRTUAL_MIC");
  settings.wavAtCaptureStart = [] { return Variable("AURALIS_VIRTUAL_MIC"); };
  settings.configPath = Variable("AURALIS_VIRTUAL_MICS");
  const std::string speed = Variable("AURALIS_VIRTUAL_MIC_SPEED");
  if (!speed.empty()) settings.speed = std::strtod(speed.c_str(), nullptr);
  return settings;
}

bool EnumerateCaptureDevices(CaptureSession& session) {
  session.deviceCount = 0;
  std::vector<std::shared_ptr<DeviceMoniker>> devices;
  if (SUCCEEDED(EnumerateAudioInputDevices(&devices, VirtualMicSettingsFromEnvironment()))) {
    for (const auto& device : devices) {
      std::u16string name;
      HRESULT hr = device->ReadProperty(u"Description", &name);
      if (FAILED(hr)) hr = device->ReadProperty(u"FriendlyName", &name);
      // Devices past the hundredth are walked but not stored.
      if (SUCCEEDED(hr) && session.deviceCount < kMaxDevices) {
        CopyText(session.deviceNames[session.deviceCount], name.c_str());
        ++session.deviceCount;
      }
    }
  }
  // With three devices an index of 5 becomes 2. With none, the inner min gives -1 or less and the
  // outer max lifts it to 0.
  session.deviceIndex = std::max(std::min(session.deviceIndex, session.deviceCount - 1), 0);
  return session.deviceCount != 0;
}

HRESULT FindInputMixer(MediaSession& session, std::shared_ptr<InputMixer>* mixer) {
  if (!mixer) return E_POINTER;
  mixer->reset();
  CaptureFilter* filter = BoundFilter(session);
  if (!filter) return E_FAIL;
  for (const auto& pin : filter->Pins()) {
    if (pin->Direction() != PinDirection::Input) continue;
    std::shared_ptr<InputMixer> candidate;
    if (FAILED(pin->QueryInputMixer(&candidate)) || !candidate) continue;
    bool enabled = false;
    if (SUCCEEDED(candidate->GetEnable(&enabled)) && enabled) {
      *mixer = candidate;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT ReadInputLevel(MediaSession& session) {
  session.inputLevel = -1;
  std::shared_ptr<InputMixer> mixer;
  HRESULT hr = FilterMixer(session, &mixer);
  if (SUCCEEDED(hr)) hr = ReadLevelFrom(*mixer, session);
  if (FAILED(hr)) {
    hr = FindInputMixer(session, &mixer);
    if (SUCCEEDED(hr)) hr = ReadLevelFrom(*mixer, session);
  }
  // Stricter than FAILED: a success code other than S_OK also discards the level just read.
  if (hr != S_OK) session.inputLevel = -1;
  return hr;
}

bool ApplyInputLevel(MediaSession& session) {
  // An Idle session has no graph whose device could take a level.
  if (session.state == Idle) return false;
  if (session.inputLevel == -1) ReadInputLevel(session);
  const double level = session.inputLevel / 100.0;
  std::shared_ptr<InputMixer> mixer;
  HRESULT hr = FilterMixer(session, &mixer);
  if (SUCCEEDED(hr)) hr = mixer->PutMixLevel(level);
  if (FAILED(hr)) {
    hr = FindInputMixer(session, &mixer);
    if (SUCCEEDED(hr)) hr = mixer->PutMixLevel(level);
  }
  return hr == S_OK;
}

}  // namespace auralis
