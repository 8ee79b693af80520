// Recognizer descriptors and recognition-profile token files as the token
// store reads them, and the attribute conditions it matches them against.
// Input: the first line is the required and optional conditions (split at
// the first '|'); byte 0 of the rest chooses the kind of file, the rest is
// the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz_input.h"
#include "mediacore/platform/text.h"
#include "speech/tokens.h"

namespace {

const std::filesystem::path& Descriptors() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = fuzz::PrivateFolder() / "recognizers";
    std::filesystem::create_directories(path);
    speech::RegisterTokenSource(speech::kRecognizersCategory, [folder = path.string()] {
      return speech::FolderRecognizerTokens(folder);
    });
    return path;
  }();
  return folder;
}

// The file of one profile token, made through the store so that its name and
// place are the store's own.
const std::filesystem::path& ProfileFile() {
  static const std::filesystem::path file = [] {
    std::filesystem::path home = fuzz::PrivateFolder() / "xdg";
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::shared_ptr<speech::ObjectToken> token;
    std::u16string id = std::u16string(speech::kRecoProfilesCategory) + u"\\Tokens\\fuzz";
    if (speech::OpenToken(id.c_str(), true, token) != mediacore::S_OK) std::abort();
    token->SetStringValue(nullptr, u"fuzz");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (entry.is_regular_file()) return entry.path();
    }
    std::abort();
  }();
  return file;
}

void ReadEvery(const char16_t* category, const std::u16string& required,
               const std::u16string& optional) {
  std::shared_ptr<speech::TokenCategory> opened;
  if (speech::TokenCategory::Open(category, false, opened) != mediacore::S_OK) return;
  std::shared_ptr<speech::EnumTokens> tokens;
  if (mediacore::FAILED(opened->EnumTokens(required.c_str(), optional.c_str(), tokens))) return;
  for (std::shared_ptr<speech::ObjectToken> token; tokens->Next(token) == mediacore::S_OK;) {
    std::u16string value;
    speech::GetDescription(*token, value);
    token->GetAttribute(u"Language", value);
    token->GetStringValue(u"ModelPath", value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [conditions, rest] = fuzz::FirstLine(fuzz::Text(data, size));
  size_t bar = conditions.find('|');
  std::u16string required = mediacore::FromUtf8(conditions.substr(0, bar));
  std::u16string optional =
      bar == std::string_view::npos ? u"" : mediacore::FromUtf8(conditions.substr(bar + 1));
  bool profile = !rest.empty() && (rest[0] & 1);
  std::string_view file = rest.empty() ? rest : rest.substr(1);
  if (profile) {
    fuzz::WriteFile(ProfileFile(), file);
    ReadEvery(speech::kRecoProfilesCategory, required, optional);
  } else {
    fuzz::WriteFile(Descriptors() / "fuzz.recognizer", file);
    ReadEvery(speech::kRecognizersCategory, required, optional);
  }
  return 0;
}
