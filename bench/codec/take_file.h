#pragma once
// A take as the capture graph writes it: 16-kHz mono 16-bit PCM in our ASF
// container, in the private temporary directory. Shared by the benchmarks.
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/files.h"

namespace bench_support {

inline constexpr uint32_t kTakeRate = 16000;

// Writes `ms` of a 220-Hz tone under `name`; an empty path when it cannot.
inline std::u16string WriteTake(const char16_t* name, uint32_t ms) {
  using namespace mediacore;
  char16_t path[kMaxPath];
  char16_t dir[kMaxPath];
  if (!GetTempDirectory(dir)) return {};
  JoinText(path, dir, name);
  // The language is given, not taken from the machine's locale.
  WMProfile profile(WMT_VER_9_0);
  std::shared_ptr<WMStreamConfig> stream;
  if (FAILED(CreateAudioStreamConfig(&stream, &profile, kTakeRate, 1, 16, LocaleId{"en_US.UTF-8"})))
    return {};
  stream->SetStreamNumber(1);
  stream->SetStreamName(u"Audio1");
  profile.AddStream(*stream);
  std::vector<uint8_t> pcm(size_t{SampleCount(ms, kTakeRate)} * 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    auto v = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 220.0 * i / kTakeRate));
    pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  AsfWriter writer;
  if (FAILED(writer.ConfigureFilterUsingProfile(profile)) || FAILED(writer.Open(path)) ||
      FAILED(writer.WriteSample(pcm.data(), pcm.size(), 0)) || FAILED(writer.Close()))
    return {};
  return path;
}

}  // namespace bench_support
