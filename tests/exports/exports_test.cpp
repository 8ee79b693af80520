// The libraries as a host sees them: loaded with dlopen, exactly their exports visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

std::set<std::string> DefinedFunctions(const char* library) {
  std::string command = std::string("nm -D --defined-only ") + library;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  char type = 0;
  char name[512];
  char address[64];
  while (pipe && std::fscanf(pipe.get(), "%63s %c %511s", address, &type, name) == 3) {
    if (type == 'T' || type == 't' || type == 'W' || type == 'i') names.insert(name);
  }
  return names;
}

}  // namespace

TEST(Exports, EachLibraryShowsExactlyItsFunctions) {
  auto asr = DefinedFunctions(AURALIS_PATH);
  auto tts = DefinedFunctions(VOCALIS_PATH);
  EXPECT_EQ(asr.size(), 21u);
  EXPECT_EQ(tts.size(), 19u);
  for (const auto& name : asr) EXPECT_EQ(name.rfind("asr", 0), 0u) << name;
  for (const auto& name : tts) EXPECT_EQ(name.rfind("tts", 0), 0u) << name;
}

TEST(Exports, BothLoadInOneProcess) {
  void* asr = dlopen(AURALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  void* tts = dlopen(VOCALIS_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(asr, nullptr) << dlerror();
  ASSERT_NE(tts, nullptr) << dlerror();
  EXPECT_NE(dlsym(asr, "asrInit"), nullptr);
  EXPECT_NE(dlsym(tts, "ttsInit"), nullptr);
  EXPECT_EQ(dlsym(asr, "ttsInit"), nullptr);
  dlclose(tts);
  dlclose(asr);
}
