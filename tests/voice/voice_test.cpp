// The voice: asynchronous speech into its output with the events of what it
// says, notification on the host's thread, purging, and its argument checks.
#include "speech/voice/voice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "speech/notify.h"
#include "speech/voice/engine.h"
#include "speech/voice/phone_set.h"
#include "tests/platform/alsa_test_device.h"

namespace {

using namespace speech;
using mediacore::E_INVALIDARG;
using mediacore::E_POINTER;
using mediacore::S_FALSE;
using mediacore::S_OK;

constexpr uint64_t kAllEvents = 0x24000FFFEull;

WaveFormat EngineFormat() { return mediacore::MakePcmWaveFormat(EngineSampleRate(), 1, 16); }

// An output that takes audio at the pace of sound and can be interrupted,
// like a sound card, without needing one.
// (It is written to while the synthesiser is busy, so it asks it nothing then.)
class PacedStream : public VoiceStream {
 public:
  HRESULT GetFormat(WaveFormat* format) const override {
    *format = format_;
    return S_OK;
  }
  HRESULT Write(const uint8_t*, size_t length) override {
    auto ms = std::chrono::milliseconds(length * 1000 / format_.avgBytesPerSec);
    auto until = std::chrono::steady_clock::now() + ms;
    while (!interrupted_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return S_OK;
  }
  void Interrupt() override { interrupted_ = true; }
  void Resume() override { interrupted_ = false; }

 private:
  const WaveFormat format_ = EngineFormat();
  std::atomic<bool> interrupted_{false};
};

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VOCALIS_VOICES");
    ASSERT_EQ(Voice::Create(voice_), S_OK);
    ASSERT_EQ(voice_->SetInterest(kAllEvents, kAllEvents), S_OK);
    char pattern[] = "/tmp/voice-test.XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override {
    voice_.reset();
    std::filesystem::remove_all(root_);
  }

  // Speaks `text` into a wave file; the events it queued, in order.
  std::vector<VoiceEvent> SpeakToFile(const char16_t* text, const std::string& name) {
    std::u16string path = mediacore::FromUtf8((root_ / name).string());
    std::shared_ptr<WaveFileStream> file;
    EXPECT_EQ(WaveFileStream::Create(path.c_str(), EngineFormat(), kAllEvents, file), S_OK);
    std::shared_ptr<FormatStream> stream;
    EXPECT_EQ(FormatStream::Create(file, EngineFormat(), stream), S_OK);
    EXPECT_EQ(voice_->SetOutput(stream, false), S_OK);
    EXPECT_EQ(voice_->SetNotifyWin32Event(), S_OK);
    EXPECT_EQ(voice_->Speak(text, SPF_ASYNC, nullptr), S_OK);
    std::vector<VoiceEvent> events;
    while (events.empty() || events.back().eventId != SPEI_END_INPUT_STREAM) {
      if (voice_->WaitForNotifyEvent(5000) != S_OK) {
        ADD_FAILURE() << "no end of the input stream";
        break;
      }
      VoiceEvent event;
      uint32_t fetched = 0;
      while (voice_->GetEvents(1, &event, &fetched) == S_OK) events.push_back(event);
    }
    EXPECT_EQ(voice_->WaitUntilDone(5000), S_OK);
    voice_->SetOutput(nullptr, false);
    return events;
  }

  uint32_t FileMs(const std::string& name, int* peak = nullptr) {
    mediacore::WavData data;
    std::u16string path = mediacore::FromUtf8((root_ / name).string());
    if (mediacore::FAILED(mediacore::ReadWavFile(path.c_str(), data))) return 0;
    if (peak) {
      *peak = 0;
      for (size_t i = 0; i + 1 < data.samples.size(); i += 2) {
        int sample = static_cast<int16_t>(data.samples[i] | (data.samples[i + 1] << 8));
        *peak = std::max(*peak, std::abs(sample));
      }
    }
    return static_cast<uint32_t>(data.frameCount * 1000 / data.format.samplesPerSec);
  }

  std::unique_ptr<Voice> voice_;
  std::filesystem::path root_;
};

TEST_F(VoiceTest, EventsOfATextSpokenIntoAFile) {
  std::vector<VoiceEvent> events = SpeakToFile(u"hello world", "two.wav");
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().eventId, SPEI_START_INPUT_STREAM);
  EXPECT_EQ(events.back().eventId, SPEI_END_INPUT_STREAM);
  std::vector<std::pair<uintptr_t, intptr_t>> words;
  uint32_t sum = 0;
  for (const VoiceEvent& e : events) {
    if (e.eventId == SPEI_WORD_BOUNDARY) words.push_back({e.wParam, e.lParam});
    if (e.eventId != SPEI_PHONEME) continue;
    sum += static_cast<uint32_t>(e.wParam >> 16);
    uint16_t phone = static_cast<uint16_t>(e.lParam & 0xFFFF);
    EXPECT_TRUE(phone == kPhoneSilence || (phone >= kPhoneFirst && phone <= kPhoneLast)) << phone;
  }
  // Length and position in the text of each word.
  EXPECT_EQ(words, (std::vector<std::pair<uintptr_t, intptr_t>>{{5, 0}, {5, 6}}));
  uint32_t fileMs = FileMs("two.wav");
  EXPECT_GT(fileMs, 300u);
  EXPECT_NEAR(sum, fileMs, 3);
}

TEST_F(VoiceTest, CallbackRunsOnTheHostThreadOnly) {
  struct Seen {
    int calls = 0;
    std::thread::id thread;
  } seen;
  auto callback = [](void* argument) {
    auto* s = static_cast<Seen*>(argument);
    ++s->calls;
    s->thread = std::this_thread::get_id();
  };
  ASSERT_EQ(voice_->SetOutput(std::make_shared<PacedStream>(), false), S_OK);
  ASSERT_EQ(voice_->SetNotifyCallbackFunction(callback, &seen), S_OK);
  RunPendingNotifications();
  ASSERT_EQ(voice_->Speak(u"hi", 0, nullptr), S_OK);  // synchronous
  EXPECT_EQ(seen.calls, 0);
  RunPendingNotifications();
  EXPECT_GE(seen.calls, 1);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  // Removed: nothing more is called, and the events stay queued.
  ASSERT_EQ(voice_->SetNotifySink(nullptr), S_OK);
  ASSERT_EQ(voice_->Speak(u"hi", 0, nullptr), S_OK);
  int calls = seen.calls;
  RunPendingNotifications();
  EXPECT_EQ(seen.calls, calls);
  VoiceEvent event;
  uint32_t fetched = 0;
  EXPECT_EQ(voice_->GetEvents(1, &event, &fetched), S_OK);
}

TEST_F(VoiceTest, PurgeSilencesWhatIsSpokenAndQueued) {
  ASSERT_EQ(voice_->SetOutput(std::make_shared<PacedStream>(), false), S_OK);
  uint32_t first = 0, second = 0;
  // Long enough (some ten seconds, paced) that a test thread held up on a
  // busy machine still finds the first text being spoken.
  ASSERT_EQ(voice_->Speak(u"this sentence takes a few seconds to say aloud, and it is said "
                          u"twice: this sentence takes a few seconds to say aloud",
                          SPF_ASYNC, &first),
            S_OK);
  ASSERT_EQ(voice_->Speak(u"and so does this one after it", SPF_ASYNC, &second), S_OK);
  EXPECT_EQ(second, first + 1);
  // Under way: told by the voice's own status, not by a time guessed for it.
  VoiceStatus status;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    ASSERT_EQ(voice_->GetStatus(&status), S_OK);
    if (status.currentStream == first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < limit);
  EXPECT_EQ(status.runningState, SPRS_IS_SPEAKING);
  EXPECT_EQ(status.currentStream, first);
  EXPECT_EQ(voice_->WaitUntilDone(20), S_FALSE);
  ASSERT_EQ(voice_->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr), S_OK);
  ASSERT_EQ(voice_->GetStatus(&status), S_OK);
  EXPECT_EQ(status.runningState, SPRS_DONE);
  EXPECT_EQ(voice_->WaitUntilDone(0), S_OK);
  EXPECT_NE(status.currentStream, second);  // the queued text never started
  // The voice speaks again after a purge.
  std::vector<VoiceEvent> events = SpeakToFile(u"hello", "after.wav");
  EXPECT_GT(FileMs("after.wav"), 200u);
}

TEST_F(VoiceTest, DefaultOutputWithoutASoundServerDropsTheAudio) {
  const char* server = std::getenv("PULSE_SERVER");
  std::string saved = server ? server : "";
  setenv("PULSE_SERVER", (root_ / "no-such-server").c_str(), 1);
  test_support::ScopedEnvironment noAlsa;
  noAlsa.Set("ALSA_CONFIG_PATH", "/dev/null");  // nor an ALSA device of the machine's
  ASSERT_EQ(voice_->SetOutput(nullptr, false), S_OK);
  std::shared_ptr<VoiceStream> output;
  ASSERT_EQ(voice_->GetOutputStream(output), S_OK);
  WaveFormat format;
  ASSERT_EQ(output->GetFormat(&format), S_OK);
  EXPECT_TRUE(SameFormat(format, EngineFormat()));
  // Spoken to the end (not paced, nothing heard) with its events.
  ASSERT_EQ(voice_->Speak(u"a sentence that nobody hears", 0, nullptr), S_OK);
  VoiceEvent event;
  uint32_t fetched = 0;
  int phonemes = 0;
  while (voice_->GetEvents(1, &event, &fetched) == S_OK) phonemes += event.eventId == SPEI_PHONEME;
  EXPECT_GT(phonemes, 5);
  if (server) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

// With no sound server the default output is ALSA's default PCM (here a
// test configuration writing into a file), in real time.
TEST_F(VoiceTest, DefaultOutputPlaysThroughAlsaWithoutASoundServer) {
  test_support::AlsaTestDevice alsa;
  ASSERT_EQ(voice_->SetOutput(nullptr, false), S_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(voice_->Speak(u"a sentence for the speaker", 0, nullptr), S_OK);
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  ASSERT_EQ(voice_->SetOutput(nullptr, false), S_OK);  // closes the device
  const std::vector<uint8_t> played = alsa.Played();
  const auto playedMs =
      static_cast<int64_t>(played.size() * 1000 / (2 * EngineFormat().samplesPerSec));
  EXPECT_GT(playedMs, 500);
  EXPECT_GE(elapsedMs, playedMs - 150);  // heard, not dropped: at the pace of sound
  int peak = 0;
  for (size_t i = 0; i + 1 < played.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int16_t>(played[i] | played[i + 1] << 8)));
  EXPECT_GT(peak, 1000);
}

TEST_F(VoiceTest, VolumeScalesTheAudio) {
  int loud = 0, quiet = 0;
  SpeakToFile(u"hello", "loud.wav");
  EXPECT_GT(FileMs("loud.wav", &loud), 200u);
  ASSERT_EQ(voice_->SetVolume(30), S_OK);
  SpeakToFile(u"hello", "quiet.wav");
  EXPECT_GT(FileMs("quiet.wav", &quiet), 200u);
  EXPECT_GT(loud, 1000);
  EXPECT_LT(quiet, loud * 6 / 10);
  EXPECT_GT(quiet, 0);
}

TEST_F(VoiceTest, ArgumentsItRefuses) {
  struct Case {
    const char* name;
    HRESULT result;
    HRESULT expected;
  };
  std::shared_ptr<WaveFileStream> slow;
  std::u16string path = mediacore::FromUtf8((root_ / "slow.wav").string());
  ASSERT_EQ(
      WaveFileStream::Create(path.c_str(), mediacore::MakePcmWaveFormat(8000, 1, 16), 0, slow),
      S_OK);
  const Case cases[] = {
      {"rate 11", voice_->SetRate(11), E_INVALIDARG},
      {"rate -11", voice_->SetRate(-11), E_INVALIDARG},
      {"rate 10", voice_->SetRate(10), S_OK},
      {"rate -10", voice_->SetRate(-10), S_OK},
      {"volume 101", voice_->SetVolume(101), E_INVALIDARG},
      {"volume 0", voice_->SetVolume(0), S_OK},
      {"no text", voice_->Speak(nullptr, SPF_ASYNC, nullptr), E_POINTER},
      {"unknown phone", voice_->Speak(u"<pron sym=\"qq\"/>", SPF_ASYNC, nullptr), E_INVALIDARG},
      {"output of another rate", voice_->SetOutput(slow, false), SPERR_UNSUPPORTED_FORMAT},
      {"wait without an event object", voice_->WaitForNotifyEvent(0), SPERR_UNINITIALIZED},
      {"null event buffer", voice_->GetEvents(1, nullptr, nullptr), E_POINTER},
      {"no token", voice_->SetVoice(nullptr), E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// Regression: after some twenty voices had been loaded to check them, the
// next text lost its first word and phonemes.
TEST(Engine, FirstEventsOfATextAfterManyVoiceChecks) {
  for (const EngineVoice& voice : ListEngineVoices()) {
    EXPECT_TRUE(EngineHasVoice(voice.identifier)) << voice.identifier;
    EngineHasVoice(voice.identifier + "+f3");
  }
  struct Case {
    const char* identifier;
    bool installed;
  };
  const Case cases[] = {{"gmw/en-US", true}, {"en-us", true},          {"gmw/en-US+f3", true},
                        {"gmw/en+m1", true}, {"gmw/en+nobody", false}, {"no-such-voice", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(EngineHasVoice(c.identifier), c.installed) << c.identifier;
  class FirstEvents : public EngineSink {
   public:
    bool OnAudio(const int16_t*, size_t) override { return true; }
    void OnEvent(const EngineEvent& event) override {
      if (event.kind == EngineEvent::Word) ++words;
      if (event.kind == EngineEvent::Phoneme && first.empty()) first = event.phoneme;
    }
    int words = 0;
    std::string first;
  } sink;
  ASSERT_EQ(EngineSpeak("hello world", {"gmw/en-US", 175, 100}, sink), S_OK);
  EXPECT_EQ(sink.words, 2);
  EXPECT_EQ(sink.first, "h");
}

}  // namespace
