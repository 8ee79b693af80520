// ttsRecord end to end: the voice speaks the text into the wave file with
// its phoneme timeline, the file is written into the model's ASF file,
// loaded for playback and drawn. Run beside a sound server (scripts/with-pulse)
// to include the real renderer; without one the null renderer is used.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mediacore/platform/text.h"
#include "vocalis.h"
#include "vocalis/api/state.h"

namespace {

// A data folder without prepared models, so that every text is synthesised.
class Library {
 public:
  Library() {
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    char pattern[] = "/tmp/vocalis-bench.XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "langs/en_US/audio");
    std::u16string folder = mediacore::FromUtf8(root_.string() + "/");
    ok_ = ttsInit(folder.c_str()) == 1;
  }
  ~Library() {
    ttsReset();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path root_;
  bool ok_ = false;
};

void Record(benchmark::State& state, const char16_t* text) {
  Library library;
  if (!library.ok()) {
    state.SkipWithError("ttsInit failed");
    return;
  }
  for (auto _ : state) {
    if (ttsRecord(text) != 1 || vocalis::playWindow.imageReady != 1) {
      state.SkipWithError("ttsRecord failed");
      return;
    }
  }
  state.counters["model_ms"] = ttsGetMediaDuration();
}

void BM_RecordWord(benchmark::State& state) { Record(state, u"hello"); }
void BM_RecordPhrase(benchmark::State& state) { Record(state, u"the weather is nice today"); }
void BM_RecordTranscription(benchmark::State& state) { Record(state, u"/h ax l ow/"); }

BENCHMARK(BM_RecordWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordTranscription)->Unit(benchmark::kMillisecond);

}  // namespace
