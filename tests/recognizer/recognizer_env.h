#pragma once
// The surroundings of a recognizer test: a private user token folder, a
// folder of recognizer descriptors over the installed model, a fixed UI
// language, and the library's data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"
#include "auralis/recognizer/token_settings.h"
#include "mediacore/platform/files.h"
#include "speech/notify.h"
#include "speech/tokens.h"

namespace recognizer_test {

inline constexpr char kModelFolder[] = "/usr/share/pocketsphinx/model/en-us";

// The folders ProcessFolder made, removed by RemoveProcessFolders.
inline std::vector<std::string>& ProcessFolders() {
  static std::vector<std::string> folders;
  return folders;
}

// A folder of this test process (ctest runs cases as parallel processes).
inline std::string ProcessFolder(const std::string& name) {
  char16_t temp[mediacore::kMaxPath];
  std::string base = mediacore::GetTempDirectory(temp) ? mediacore::ToUtf8(temp) : "/tmp/";
  std::string path = base + "recognizer_test_" + std::to_string(getpid()) + "_" + name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  ProcessFolders().push_back(path);
  return path;
}

inline void RemoveProcessFolders() {
  for (const std::string& folder : ProcessFolders()) std::filesystem::remove_all(folder);
  ProcessFolders().clear();
}

// One descriptor over the installed en-us model with the given Language list.
inline void WriteDescriptor(const std::string& folder, const std::string& stem,
                            const std::string& languages) {
  std::ofstream out(folder + "/" + stem + ".recognizer");
  out << "Description=Test recognizer " << stem << "\n"
      << "Attribute.Language=" << languages << "\n"
      << "Attribute.Name=Test " << stem << "\n"
      << "Attribute.Vendor=Test\n"
      << "AcousticModelPath=" << kModelFolder << "/en-us\n"
      << "DictionaryPath=" << kModelFolder << "/cmudict-en-us.dict\n"
      << "LanguageModelPath=" << kModelFolder << "/en-us.lm.bin\n"
      << "PronunciationVoice=en-us\n";
}

// Installed recognizers: (file stem, Language list), the first one the default.
inline void UseRecognizers(const std::vector<std::pair<std::string, std::string>>& recognizers) {
  static int serial = 0;
  std::string folder = ProcessFolder("recognizers" + std::to_string(++serial));
  for (const auto& [stem, languages] : recognizers) WriteDescriptor(folder, stem, languages);
  setenv("AURALIS_RECOGNIZERS", folder.c_str(), 1);
}

// The user's profiles live in a folder of this process; UI language 409.
inline void UsePrivateUserStore() {
  auralis::HandDownTokenSettings();
  setenv("XDG_DATA_HOME", ProcessFolder("xdg").c_str(), 1);
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
}

// The source tree's language data as the library's data folder.
inline void UseSourceData() {
  mediacore::CopyText(auralis::dataFolder, ENGINE_SOURCE_DIR "/data/");
}

// Identifiers of the profiles whose description is exactly "_temp".
inline std::vector<std::u16string> TempProfiles() {
  std::vector<std::u16string> ids;
  std::shared_ptr<speech::TokenCategory> category;
  std::shared_ptr<speech::EnumTokens> tokens;
  if (speech::TokenCategory::Open(speech::kRecoProfilesCategory, true, category) < 0) return ids;
  if (category->EnumTokens(nullptr, nullptr, tokens) < 0) return ids;
  for (std::shared_ptr<speech::ObjectToken> token; tokens->Next(token) == mediacore::S_OK;) {
    std::u16string description;
    if (speech::GetDescription(*token, description) >= 0 && description == u"_temp") {
      ids.push_back(token->GetId());
    }
  }
  return ids;
}

// A stored profile with the given key name and values (name, value).
inline std::shared_ptr<speech::ObjectToken> MakeProfile(
    const std::u16string& key,
    const std::vector<std::pair<std::u16string, std::u16string>>& values) {
  std::shared_ptr<speech::ObjectToken> token;
  std::u16string id = std::u16string(speech::kRecoProfilesCategory) + u"\\Tokens\\" + key;
  speech::OpenToken(id.c_str(), true, token);
  for (const auto& [name, value] : values) token->SetStringValue(name.c_str(), value.c_str());
  return token;
}

// Every test starts from an empty library binding and ends by dismantling it.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePrivateUserStore();
    UseRecognizers({{"en-us", "409"}});
    UseSourceData();
    auralis::difficulty = 0;
    auralis::promptText[0] = u'\0';
  }
  void TearDown() override {
    auralis::TearDownRecognizer(auralis::recognizerBinding);
    speech::RunPendingNotifications();
    RemoveProcessFolders();
  }
};

}  // namespace recognizer_test
