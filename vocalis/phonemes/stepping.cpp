/*
 * Moves the model's playback to a timeline entry and lets that entry's phoneme be heard by itself.
 * StepToEntry adds up durations to find the seek position, then hands the entry's symbol to
 * PlayPhoneme. That plays the phoneme's recording on a thread with its own graph, or has the voice
 * speak the symbol when there is no file. Entry lookups read the shared voiceBinding, while the
 * threads get their path by value and share just the stop flag with their owner.
 */
#include "vocalis/phonemes/stepping.h"

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mediacore/platform/files.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/text.h"
#include "mediacore/session/playback.h"
#include "speech/voice/phone_set.h"
#include "vocalis/api/state.h"
#include "vocalis/model/audio_files.h"
#include "vocalis/model/model.h"
#include "vocalis/model/timeline.h"

namespace vocalis {
namespace {

using mediacore::FAILED;

// The releases of split phones are numbered on from kReleaseFirst, so the last of them ends the
// table.
constexpr size_t kIdentifiers = speech::kReleaseFirst + speech::kSplitPhones.size();

// The recording a timeline entry plays: a phone's own, a split phone's at its
// release (its closure and silence have none).
std::u16string RecordingSymbol(uint16_t id) {
  if (const std::optional<uint16_t> phone = speech::PhoneOfRelease(id))
    id = *phone;
  else if (id == speech::kPhoneSilence || speech::ReleaseOf(id))
    return {};
  return mediacore::FromUtf8(std::string(speech::PhoneSymbol(id)));
}

const std::array<std::u16string, kIdentifiers>& Symbols() {
  // Built at the first call and not changed afterwards; PhonemeSymbol returns views into it, so
  // the strings must stay in place.
  static const std::array<std::u16string, kIdentifiers> symbols = [] {
    std::array<std::u16string, kIdentifiers> table;
    for (size_t id = 0; id < table.size(); ++id)
      table[id] = RecordingSymbol(static_cast<uint16_t>(id));
    return table;
  }();
  return symbols;
}

// Phoneme threads are kept (not detached) so that unloading the library can
// stop and join them: a thread left running would execute unmapped code.
class PhonemeThreads {
 public:
  ~PhonemeThreads() {
    // Set before the joins: each Play loop looks at it between waits of 50 ms, so a long recording
    // does not hold up the unload. Joining under the lock cannot deadlock, because the threads do
    // not take the mutex.
    stopping_ = true;
    std::lock_guard<std::mutex> guard(mutex_);
    for (Entry& entry : threads_) entry.thread.join();
  }

  void Start(std::u16string path) {
    std::lock_guard<std::mutex> guard(mutex_);
    Reap();
    // Shared by the thread and its list entry, so that Reap can tell a finished thread without
    // blocking on it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([this, path = std::move(path), done] {
        Play(path);
        *done = true;
      });
      threads_.push_back({std::move(thread), done});
    } catch (const std::system_error&) {
      // No thread: nothing is played.
    }
  }

  // Finished threads are joined and removed first, so they are not counted.
  int Running() {
    std::lock_guard<std::mutex> guard(mutex_);
    Reap();
    return static_cast<int>(threads_.size());
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        // The flag is the last thing a thread sets, so this join hardly waits.
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Its own graph; the wait has no limit but gives way to an unload.
  void Play(const std::u16string& path) {
    std::shared_ptr<mediacore::GraphBuilder> graph;
    std::shared_ptr<mediacore::MediaControl> control;
    std::shared_ptr<mediacore::MediaEvent> events;
    if (FAILED(mediacore::CreateFilterGraph(&graph)) || FAILED(graph->QueryInterface(&control)) ||
        FAILED(graph->QueryInterface(&events))) {
      return;
    }
    if (FAILED(graph->RenderFile(path.c_str(), nullptr)) || FAILED(control->Run())) return;
    int32_t code = 0;
    // E_ABORT means that the 50 ms ran out with the graph still playing; another result,
    // completion or failure, ends the loop.
    while (!stopping_ && events->WaitForCompletion(50, &code) == mediacore::E_ABORT) {
    }
    control->Stop();
  }

  std::mutex mutex_;
  std::list<Entry> threads_;
  std::atomic<bool> stopping_{false};
};

PhonemeThreads& Threads() {
  static PhonemeThreads threads;
  return threads;
}

std::u16string PhonemeFilePath(std::u16string_view symbol) {
  // The slashes make the symbol a transcription, so "ax" is looked up as "[ax].pro".
  std::u16string name = PreparedModelName(u"/" + std::u16string(symbol) + u"/");
  return FindAudioFile(LanguageBase(voiceBinding) + u"/audio", name + u".pro");
}

int32_t UsableCount(const VoiceBinding& binding) {
  return std::min<int32_t>(binding.timelineCount, static_cast<int32_t>(binding.timeline.size()));
}

}  // namespace

std::u16string_view PhonemeSymbol(uint32_t id) {
  return id < kIdentifiers ? std::u16string_view(Symbols()[id]) : std::u16string_view();
}

int32_t FindEntryAt(const VoiceBinding& binding, int64_t t) {
  if (t < 0) return 0;
  int32_t count = UsableCount(binding);
  int64_t start = 0;
  for (int32_t i = 0; i < count; ++i) {
    int64_t end = start + EntryDuration(binding.timeline[i]);
    // The end is exclusive. With durations 100 and 50, t = 99 gives entry 0 and t = 100 entry 1; t
    // = 150 is past the end and also gives 1. An entry of 0 ms is not matched here.
    if (start <= t && t < end) return i;
    start = end;
  }
  // This is -1 for an empty timeline, so callers must check before indexing.
  return count - 1;
}

void StepToEntry(int32_t i) {
  int32_t count = UsableCount(voiceBinding);
  int64_t start = 0;
  for (int32_t k = 0; k < i && k < count; ++k) start += EntryDuration(voiceBinding.timeline[k]);
  // With durations 500, 80 and 120, entry 2 starts at 580. Entry 0 starts at 0, but a window
  // starting at 300 moves the seek to 300.
  int32_t seek = static_cast<int32_t>(std::max<int64_t>(start, playWindow.windowStartMs.load()));
  if (modelSession.state == mediacore::Stopped) mediacore::PauseGraph(modelSession);
  mediacore::SeekTo(modelSession, playWindow, seek);
  // Silence and the closure half of a split phone have an empty symbol, so stepping to them makes
  // no sound.
  if (i >= 0 && i < count) PlayPhoneme(PhonemeSymbol(EntryPhoneme(voiceBinding.timeline[i])));
}

void PlayPhoneme(std::u16string_view symbol) {
  if (symbol.empty()) return;
  std::u16string path = PhonemeFilePath(symbol);
  if (!path.empty() && path.size() < kMaxPath) {
    Threads().Start(std::move(path));
    return;
  }
  // Reached when there is no recording or its path is too long; without a voice the phoneme stays
  // silent.
  if (!voiceBinding.voice) return;
  std::u16string markup = u"<pron sym=\"" + std::u16string(symbol) + u"\"></pron>";
  voiceBinding.voice->Speak(markup.c_str(), speech::SPF_ASYNC, nullptr);
}

int RunningPhonemeThreads() { return Threads().Running(); }

}  // namespace vocalis
