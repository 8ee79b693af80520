// Two hosts of one user at the same time: each process has its own working
// folder, so neither overwrites or deletes the other's take, model or pictures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/process.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "tests/exports/scoped_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each run of a test has a folder of its own under this one.
const std::filesystem::path kTestMedia = ENGINE_BUILD_DIR "/test-media";

// The word spoken by the synthesiser program after 600 ms of silence (the
// endpointer learns the noise floor from the start of the take).
bool SpeakIntoWav(const std::string& word, const std::filesystem::path& path) {
  const std::string spoken = path.string() + ".spoken.wav";
  mediacore::WavData wav;
  if (!mediacore::RunProgram({"espeak-ng", "-v", "en-us", "-s", "120", "-w", spoken, word}) ||
      mediacore::ReadWavFile(mediacore::FromUtf8(spoken).c_str(), wav) != mediacore::S_OK) {
    return false;
  }
  std::vector<uint8_t> bytes(wav.format.avgBytesPerSec * 6 / 10 / wav.format.blockAlign *
                             wav.format.blockAlign);
  bytes.insert(bytes.end(), wav.samples.begin(), wav.samples.end());
  return mediacore::WriteWavFile(mediacore::FromUtf8(path.string()).c_str(), wav.format,
                                 bytes.data(), bytes.size()) == mediacore::S_OK;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename F>
F* Function(void* library, const char* name) {
  return reinterpret_cast<F*>(dlsym(library, name));
}

struct Libraries {
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  int32_t (*asrInit)(const char16_t*) = Function<int32_t(const char16_t*)>(asr, "asrInit");
  int32_t (*asrRecord)(const char16_t*) = Function<int32_t(const char16_t*)>(asr, "asrRecord");
  int32_t (*asrStop)() = Function<int32_t()>(asr, "asrStop");
  int32_t (*asrEndpointer)() = Function<int32_t()>(asr, "asrGetEndpointerState");
  int32_t (*asrGetResult)(char16_t*, int16_t*, int32_t*) =
      Function<int32_t(char16_t*, int16_t*, int32_t*)>(asr, "asrGetResult");
  int32_t (*asrImage)(char16_t*) = Function<int32_t(char16_t*)>(asr, "asrGetWaveformImageFileName");
  int32_t (*asrReset)() = Function<int32_t()>(asr, "asrReset");
  int32_t (*ttsInit)(const char16_t*) = Function<int32_t(const char16_t*)>(tts, "ttsInit");
  int32_t (*ttsRecord)(const char16_t*) = Function<int32_t(const char16_t*)>(tts, "ttsRecord");
  int32_t (*ttsPlay)() = Function<int32_t()>(tts, "ttsPlay");
  int32_t (*ttsState)() = Function<int32_t()>(tts, "ttsGetMediaState");
  int32_t (*ttsImage)(char16_t*) = Function<int32_t(char16_t*)>(tts, "ttsGetWaveformImageFileName");
  int32_t (*ttsReset)() = Function<int32_t()>(tts, "ttsReset");
};

template <typename Done>
bool WaitFor(Done done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One cycle of a host: the model of the word played to its end, then a take
// of the learner (the virtual microphone) saying it, recognised. One line:
// match, score, whether both pictures were still this cycle's at its end,
// and the two picture paths.
std::string Cycle(Libraries& lib, const std::u16string& word) {
  char16_t modelImage[260] = {}, takeImage[260] = {}, text[260] = {};
  if (lib.ttsRecord(word.c_str()) != 1 || lib.ttsImage(modelImage) != 1) return "no model";
  const std::string model = Contents(mediacore::ToUtf8(modelImage));
  lib.ttsPlay();
  WaitFor([&] { return lib.ttsState() != 4; }, 10000);
  lib.asrRecord(word.c_str());
  WaitFor([&] { return lib.asrEndpointer() == 1; }, 8000);
  lib.asrStop();
  int16_t score = 0;
  int32_t match = 0;
  if (!WaitFor([&] { return lib.asrGetResult(text, &score, &match) == 1; }, 15000)) {
    return "no result";
  }
  if (lib.asrImage(takeImage) != 1) return "no take picture";
  const std::string take = Contents(mediacore::ToUtf8(takeImage));
  // The other process's cycles run meanwhile; ours must be what we left.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool kept = !model.empty() && Contents(mediacore::ToUtf8(modelImage)) == model &&
                    !take.empty() && Contents(mediacore::ToUtf8(takeImage)) == take;
  std::ostringstream line;
  line << match << ' ' << score << ' ' << kept << ' ' << mediacore::ToUtf8(modelImage) << ' '
       << mediacore::ToUtf8(takeImage);
  return line.str();
}

// The child's whole life: three cycles, then both resets. Writes one line
// per cycle and a last line with whether the working folders are gone.
[[noreturn]] void RunHost(const std::string& word, const std::filesystem::path& wav,
                          const std::filesystem::path& report) {
  setenv("AURALIS_VIRTUAL_MIC", wav.c_str(), 1);
  setenv("AURALIS_VIRTUAL_MIC_SPEED", "2", 1);
  std::ofstream out(report);
  Libraries lib;
  const std::u16string data = mediacore::FromUtf8(ENGINE_BUILD_DIR "/data/");
  if (!lib.asr || !lib.tts || lib.ttsInit(data.c_str()) != 1 || lib.asrInit(data.c_str()) != 1) {
    out << "init failed\n";
    std::_Exit(1);
  }
  lib.asrRecord(u"");  // the first take warms the recognizer up; not judged
  lib.asrStop();
  const std::u16string text = mediacore::FromUtf8(word);
  for (int cycle = 0; cycle < 3; ++cycle) out << Cycle(lib, text) << '\n' << std::flush;
  char16_t image[260] = {};
  lib.asrImage(image);
  const std::filesystem::path folder =
      std::filesystem::path(mediacore::ToUtf8(image)).parent_path();
  lib.asrReset();
  lib.ttsReset();
  out << "folder removed " << !std::filesystem::exists(folder) << '\n';
  out.close();
  std::_Exit(0);
}

// The build's recognizers, a profile store of the test's own and no sound server.
void UseTestEnvironment(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "xdg");
  setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  setenv("AURALIS_RECOGNIZERS", ENGINE_SOURCE_DIR "/data/recognizers", 1);
  setenv("PULSE_SERVER", ("unix:" + (root / "no-such-server").string()).c_str(), 1);
  unsetenv("AURALIS_VIRTUAL_MICS");
}

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TwoProcesses, EachKeepsItsOwnTakesModelsAndPictures) {
  const test_support::ScopedFolder folder(kTestMedia, "two-processes");
  const std::filesystem::path& root = folder.path();
  UseTestEnvironment(root);
  const std::string words[] = {"watermelon", "banana"};
  pid_t children[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path wav = root / (words[i] + ".wav");
    ASSERT_TRUE(SpeakIntoWav(words[i], wav)) << words[i];
  }
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    if (children[i] == 0) RunHost(words[i], root / (words[i] + ".wav"), root / words[i]);
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);

  std::vector<std::string> paths[2];
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> lines = Lines(root / words[i]);
    ASSERT_EQ(lines.size(), 4u) << words[i] << ": " << (lines.empty() ? "" : lines[0]);
    for (int cycle = 0; cycle < 3; ++cycle) {
      std::istringstream fields(lines[cycle]);
      int match = 0, score = 0, kept = 0;
      std::string model, take;
      fields >> match >> score >> kept >> model >> take;
      EXPECT_EQ(match, 1) << words[i] << " cycle " << cycle << ": " << lines[cycle];
      EXPECT_GT(score, 0) << words[i] << " cycle " << cycle;
      EXPECT_EQ(kept, 1) << words[i] << " cycle " << cycle << ": a picture was overwritten";
      paths[i].insert(paths[i].end(), {model, take});
    }
    EXPECT_EQ(lines[3], "folder removed 1") << words[i];
  }
  for (const std::string& mine : paths[0]) {
    for (const std::string& theirs : paths[1]) EXPECT_NE(mine, theirs);
  }
}

}  // namespace

namespace {

std::string FolderOf(int32_t (*image)(char16_t*)) {
  char16_t path[260] = {};
  image(path);
  return std::filesystem::path(mediacore::ToUtf8(path)).parent_path().string();
}

}  // namespace

// Without any reset: unloading a library removes its working folder, and so
// does the end of the process for a library still loaded.
TEST(TwoProcesses, UnloadAndExitRemoveTheWorkingFolders) {
  const test_support::ScopedFolder folder(kTestMedia, "unload-and-exit");
  const std::filesystem::path& root = folder.path();
  UseTestEnvironment(root);
  const std::filesystem::path report = root / "report";
  pid_t child = fork();
  if (child == 0) {
    std::ofstream out(report);
    Libraries lib;
    const std::u16string data = mediacore::FromUtf8(ENGINE_BUILD_DIR "/data/");
    lib.ttsInit(data.c_str());
    lib.asrInit(data.c_str());
    const std::string model = FolderOf(lib.ttsImage);
    const std::string take = FolderOf(lib.asrImage);
    out << std::filesystem::is_directory(model) << ' ' << std::filesystem::is_directory(take);
    dlclose(lib.tts);
    out << ' ' << std::filesystem::exists(model) << ' ' << take << '\n';
    out.close();
    std::exit(0);  // auralis is still loaded
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  std::istringstream fields(Lines(report).at(0));
  int modelMade = 0, takeMade = 0, modelAfterUnload = 1;
  std::string take;
  fields >> modelMade >> takeMade >> modelAfterUnload >> take;
  EXPECT_EQ(modelMade, 1);
  EXPECT_EQ(takeMade, 1);
  EXPECT_EQ(modelAfterUnload, 0) << "unloading libvocalis left its working folder";
  EXPECT_FALSE(std::filesystem::exists(take)) << "the end of the process left " << take;
}
