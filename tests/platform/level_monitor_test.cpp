// The input-level monitor of a source, on the test's sound server
// (scripts/with-pulse): a pipe source fed with a square wave of a known
// amplitude, then with silence, reports the wave's peak and then none, many
// times a second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/audio/backend.h"
#include "mediacore/platform/process.h"

namespace {

using namespace mediacore::audio;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 16000;
constexpr int16_t kAmplitude = 8192;  // a quarter of full scale

// A pipe source of this process on the test's server, written in real time
// by a thread of its own: a square wave while `loud`, else silence.
class FedSource {
 public:
  FedSource()
      : name_("mediacore_level_test_" + std::to_string(getpid())),
        fifo_(std::filesystem::temp_directory_path() / (name_ + ".fifo")) {}
  ~FedSource() {
    feeding_ = false;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
    if (!module_.empty()) mediacore::RunProgram({"pactl", "unload-module", module_});
    std::filesystem::remove(fifo_);
  }

  bool Load() {
    std::string index;
    mediacore::ProgramRun run;
    run.output = &index;
    if (!mediacore::RunProgram({"pactl", "load-module", "module-pipe-source",
                                "source_name=" + name_, "file=" + fifo_.string(), "format=s16le",
                                "rate=" + std::to_string(kRate), "channels=1"},
                               run))
      return false;
    module_ = index.substr(0, index.find_first_of("\r\n"));
    fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    writer_ = std::thread([this] { Feed(); });
    return true;
  }
  const std::string& Name() const { return name_; }
  void SetLoud(bool loud) { loud_ = loud; }

 private:
  void Feed() {
    std::vector<int16_t> chunk(kRate / 50);  // 20 ms
    auto next = Clock::now();
    while (feeding_) {
      for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = loud_ ? static_cast<int16_t>((i / 20) % 2 ? kAmplitude : -kAmplitude) : 0;
      if (write(fd_, chunk.data(), chunk.size() * 2) < 0) {
        // A full pipe: the server reads behind; try again with the next chunk.
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }

  std::string name_;
  std::filesystem::path fifo_;
  std::string module_;
  int fd_ = -1;
  std::atomic<bool> feeding_{true};
  std::atomic<bool> loud_{false};
  std::thread writer_;
};

// The peaks a monitor reported, with when they came.
struct Peaks {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, float>> seen;
  void Add(float peak) {
    std::lock_guard lock(mutex);
    seen.emplace_back(Clock::now(), peak);
  }
  // The loudest peak and the count of those that came after `since`.
  std::pair<float, size_t> Since(Clock::time_point since) {
    std::lock_guard lock(mutex);
    float loudest = 0;
    size_t count = 0;
    for (const auto& [at, peak] : seen) {
      if (at < since) continue;
      loudest = std::max(loudest, peak);
      ++count;
    }
    return {loudest, count};
  }
};

TEST(PulseLevelMonitor, ReportsTheSourcesPeakManyTimesASecondAndSilenceAsNone) {
  ASSERT_NE(PulseBackend().openLevelMonitor, nullptr);
  ASSERT_TRUE(PulseBackend().reachable()) << "run beside a sound server (scripts/with-pulse)";
  FedSource source;
  ASSERT_TRUE(source.Load());
  Peaks peaks;
  auto monitor =
      PulseBackend().openLevelMonitor(source.Name(), [&](float peak) { peaks.Add(peak); });
  ASSERT_NE(monitor, nullptr);

  source.SetLoud(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe's backlog played out
  const auto loudFrom = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto [loud, loudCount] = peaks.Since(loudFrom);
  EXPECT_NEAR(loud, kAmplitude / 32768.0, 0.02);
  EXPECT_GE(loudCount, 10u);  // at least 10 a second

  source.SetLoud(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto quietFrom = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto [quiet, quietCount] = peaks.Since(quietFrom);
  EXPECT_LT(quiet, 0.001);
  EXPECT_GE(quietCount, 5u);

  // Closed, it calls no more.
  monitor.reset();
  const size_t closed = peaks.Since(Clock::time_point{}).second;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peaks.Since(Clock::time_point{}).second, closed);
}

TEST(PulseLevelMonitor, ASourceThatIsNotThereOpensNoMonitor) {
  ASSERT_TRUE(PulseBackend().reachable()) << "run beside a sound server (scripts/with-pulse)";
  EXPECT_EQ(PulseBackend().openLevelMonitor("no_such_source_here", [](float) {}), nullptr);
}

}  // namespace
