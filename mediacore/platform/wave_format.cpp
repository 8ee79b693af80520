/*
 * Builds PCM format records and converts them to and from their little-endian stored form. Fields
 * are moved byte by byte at fixed offsets, so the result does not depend on the host's byte order,
 * alignment or structure padding.
 */
#include "mediacore/platform/wave_format.h"

namespace mediacore {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened to unsigned before the shift, so it can't run into an int's sign bit.
// Bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t Get32(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

}  // namespace

WaveFormat MakePcmWaveFormat(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample) {
  WaveFormat format;
  format.formatTag = kWaveFormatPcm;
  format.channels = channels;
  format.samplesPerSec = sampleRate;
  // For 16-bit stereo this is 32 / 8 = 4, and at 44100 Hz the next line gives 176400 bytes per
  // second.
  format.blockAlign = static_cast<uint16_t>((channels * bitsPerSample) / 8);
  format.avgBytesPerSec = sampleRate * format.blockAlign;
  format.bitsPerSample = bitsPerSample;
  format.extraSize = 0;
  return format;
}

void StoreWaveFormat(const WaveFormat& format, uint8_t (&out)[kWaveFormatBytes]) {
  Put16(out, format.formatTag);
  Put16(out + 2, format.channels);
  Put32(out + 4, format.samplesPerSec);
  Put32(out + 8, format.avgBytesPerSec);
  Put16(out + 12, format.blockAlign);
  Put16(out + 14, format.bitsPerSample);
  Put16(out + 16, format.extraSize);
}

bool LoadWaveFormat(std::span<const uint8_t> bytes, WaveFormat& format) {
  if (bytes.size() < 16) return false;
  const uint8_t* p = bytes.data();
  format.formatTag = Get16(p);
  format.channels = Get16(p + 2);
  format.samplesPerSec = Get32(p + 4);
  format.avgBytesPerSec = Get32(p + 8);
  format.blockAlign = Get16(p + 12);
  format.bitsPerSample = Get16(p + 14);
  // The shorter 16-byte form has no extra-size field, so it counts as zero.
  format.extraSize = bytes.size() >= kWaveFormatBytes ? Get16(p + 16) : 0;
  return true;
}

}  // namespace mediacore
