// Unloading the synthesis library while a phoneme recording plays on its own
// thread: the thread must be gone before the library's code is.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "../vocalis/model_files.h"
#include "mediacore/platform/text.h"
#include "vocalis/model/timeline.h"

namespace {

template <typename F>
F* Function(void* library, const char* name) {
  return reinterpret_cast<F*>(dlsym(library, name));
}

class UnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vocalis_test::SetFixtureEnvironment();
    char pattern[] = "/tmp/vocalis-unload.XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::path audio = root_ / "data/langs/en_US/audio";
    std::filesystem::create_directories(audio);
    vocalis_test::WriteModelFile(
        audio / "word.pro",
        vocalis::TimelineText(
            {vocalis::MakeEntry(7, 100), vocalis::MakeEntry(44, 300), vocalis::MakeEntry(7, 100)}),
        500);
    // Long enough to be still playing when the library goes.
    vocalis_test::WriteModelFile(audio / "[uw].pro", u"44;3000;", 3000);
  }

  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  std::u16string DataFolder() const { return mediacore::FromUtf8((root_ / "data").string() + "/"); }

  // Loads the library, starts the recording of "uw" with a step, and unloads
  // it at once; `reset` first resets the library as a tidy host would.
  void StepAndUnload(bool reset) {
    void* library = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto ttsInit = Function<int32_t(const char16_t*)>(library, "ttsInit");
    auto ttsRecord = Function<int32_t(const char16_t*)>(library, "ttsRecord");
    auto ttsNext = Function<int32_t()>(library, "ttsNext");
    auto ttsReset = Function<int32_t()>(library, "ttsReset");
    ASSERT_EQ(ttsInit(DataFolder().c_str()), 1);
    ASSERT_EQ(ttsRecord(u"word"), 1);
    ASSERT_EQ(ttsNext(), 1);  // from entry 0 to "uw"
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (reset) ttsReset();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dlclose(library), 0);
    auto unloadMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // Really gone, not kept loaded by something left behind.
    EXPECT_EQ(dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    // The recording was cut short rather than waited for.
    EXPECT_LT(unloadMs, 2000);
    // A thread left running would now execute unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  std::filesystem::path root_;
};

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// The synthesiser keeps a thread of its own; it goes with the library, also
// for a host that unloads without ttsReset. (The first load of a process: its
// synthesiser can be shut down only once.)
TEST_F(UnloadTest, NoThreadOutlivesTheLibrary) {
  // A sanitizer's runtime starts a thread of its own with the first one made.
  std::thread([] {}).join();
  size_t before = ThreadCount();
  void* library = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto ttsInit = Function<int32_t(const char16_t*)>(library, "ttsInit");
  auto ttsRecord = Function<int32_t(const char16_t*)>(library, "ttsRecord");
  auto ttsPlay = Function<int32_t()>(library, "ttsPlay");
  ASSERT_EQ(ttsInit(DataFolder().c_str()), 1);
  ASSERT_EQ(ttsRecord(u"spoken by the voice"), 1);  // no prepared model: synthesised
  ASSERT_EQ(ttsPlay(), 1);
  EXPECT_GT(ThreadCount(), before);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ThreadCount() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ThreadCount(), before);
}

// The synthesiser cannot be shut down a second time in a process, so a later
// load leaves its one thread behind (in code that stays mapped); the loads
// after it take that synthesiser over instead of starting one more each.
TEST_F(UnloadTest, LaterLoadsShareOneSynthesiserThread) {
  std::thread([] {}).join();
  auto speakAndUnload = [this] {
    void* library = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto ttsInit = Function<int32_t(const char16_t*)>(library, "ttsInit");
    auto ttsRecord = Function<int32_t(const char16_t*)>(library, "ttsRecord");
    ASSERT_EQ(ttsInit(DataFolder().c_str()), 1);
    auto ttsDuration = Function<int32_t()>(library, "ttsGetMediaDuration");
    ASSERT_EQ(ttsRecord(u"spoken by the voice"), 1);
    EXPECT_GT(ttsDuration(), 500);  // ms: the synthesiser taken over still speaks
    ASSERT_EQ(dlclose(library), 0);
  };
  for (int load = 0; load < 2; ++load) speakAndUnload();
  const size_t afterTwo = ThreadCount();
  for (int load = 0; load < 3; ++load) speakAndUnload();
  EXPECT_EQ(ThreadCount(), afterTwo);
}

TEST_F(UnloadTest, WhileAPhonemeRecordingPlays) {
  struct Case {
    const char* name;
    bool reset;
  };
  const Case cases[] = {{"after ttsReset", true}, {"without ttsReset", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepAndUnload(c.reset);
  }
}

}  // namespace
