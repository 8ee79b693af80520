#pragma once
// Virtual microphones: capture devices that deliver a WAV file's audio,
// resampled to the rate asked for, in real time (or faster) from the moment
// the stream is released, then silence — as a microphone would. The file is
// opened again at each release, so a take plays what it holds then. The
// endpointer learns the noise floor from the first 250 ms of a take: a file
// should begin with at least 0.3 s of silence, or its utterance never ends.
//
// Configured by VirtualMicSettings (capture.h), read at every device
// enumeration:
//   wavPath      one device "Virtual Microphone" (FriendlyName "virtual-mic")
//   speed        pacing factor of every virtual device
//                (1 = real time, 10 = ten times faster)
//   configPath   further devices, one per line of key=value pairs
//                ("..." for spaces, # comments):
//     description=  "Description" property (left out: the device has only a FriendlyName)
//     name=         "FriendlyName" property
//     wav=          audio to deliver (left out: silence)
//     rates=        offered rates, e.g. 44100,48000 (default 8000..48000, seven rates)
//     mixer=        filter | pin | none     where the input mixer sits (default filter)
//     level=        starting mixer level 0..1 (default 0.5)
//     agc=1         the mixer reports automatic gain (-1)
//     speed=        pacing factor of this device
//     lose-after-ms= the device goes away after this much released audio
//     bag=broken    the device's properties cannot be read
//     count=        this line stands for that many devices (names get " #k")
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/platform/capture/capture.h"

namespace mediacore {

enum class MixerPlace { Filter, Pin, None };

struct VirtualMicSpec {
  std::u16string description;
  std::u16string friendlyName;
  std::string wavPath;
  // When set, names the file at every capture start (an empty answer keeps
  // wavPath): the "Virtual Microphone" device follows its library's setting,
  // so each take plays the file named when it starts.
  std::function<std::string()> wavAtCaptureStart;
  std::vector<uint32_t> rates;
  MixerPlace mixer = MixerPlace::Filter;
  double level = 0.5;
  bool automaticGain = false;
  double speed = 1.0;
  int64_t loseAfterMs = -1;
  bool brokenBag = false;
};

// The virtual devices the settings describe, in order. Lines that cannot be
// understood are skipped.
std::vector<VirtualMicSpec> ReadVirtualMicSpecs(const VirtualMicSettings& settings);
// The same from the text of a configuration file (for tests).
std::vector<VirtualMicSpec> ParseVirtualMicConfig(const std::string& text, double speed);

std::shared_ptr<DeviceMoniker> CreateVirtualMicMoniker(const VirtualMicSpec& entry);

}  // namespace mediacore
