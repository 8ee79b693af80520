#pragma once
// The real-time clock of a device that has none of its own (the null
// backend, ALSA's null and file plugins): what is written is heard at the
// pace of real time, a gap in the writing holds the clock, and pausing stops
// it. Not locked: its owner's lock guards it.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace mediacore::audio {

class PlaybackClock {
 public:
  PlaybackClock(uint32_t sampleRate, bool paused) : rate_(sampleRate), paused_(paused) {}

  void Add(uint64_t frames) { writtenFrames_ += frames; }
  int64_t WrittenUs() const { return static_cast<int64_t>(writtenFrames_ * 1000000 / rate_); }

  // Held at what was written when the writer falls behind.
  int64_t HeardUs() {
    if (paused_) return heardUs_;
    const auto now = Clock::now();
    const int64_t heard =
        heardUs_ + std::chrono::duration_cast<std::chrono::microseconds>(now - since_).count();
    if (heard < WrittenUs()) return heard;
    heardUs_ = WrittenUs();
    since_ = now;
    return heardUs_;
  }

  // How far what was written runs ahead of what is heard.
  int64_t AheadUs() { return WrittenUs() - HeardUs(); }

  bool Paused() const { return paused_; }
  void SetPaused(bool paused) {
    heardUs_ = HeardUs();
    since_ = Clock::now();
    paused_ = paused;
  }

  // Forgets what is written and not yet heard.
  void DropUnheard() {
    heardUs_ = HeardUs();
    writtenFrames_ = static_cast<uint64_t>(heardUs_) * rate_ / 1000000;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const uint32_t rate_;
  uint64_t writtenFrames_ = 0;
  int64_t heardUs_ = 0;  // at `since_`
  Clock::time_point since_ = Clock::now();
  bool paused_;
};

}  // namespace mediacore::audio
