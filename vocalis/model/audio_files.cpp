#include "vocalis/model/audio_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "mediacore/platform/text.h"

namespace vocalis {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of UTF-8 outside A-Z compare exactly: no byte of a multi-byte
// sequence is in the ASCII range.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The first name in byte order that matches `wanted` ignoring case; empty if none.
std::string FirstCaseVariant(const std::string& folder, const std::string& wanted) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return {};
  std::string best;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!SameIgnoringAsciiCase(name, wanted) || (!best.empty() && name >= best)) continue;
    if (IsRegularFile(folder + '/' + std::string(name))) best = name;
  }
  return best;
}

}  // namespace

std::u16string FindAudioFile(const std::u16string& folder, const std::u16string& fileName) {
  const std::string base = mediacore::ToUtf8(folder);
  const std::string wanted = mediacore::ToUtf8(fileName);
  if (wanted.empty() || wanted.find('/') != std::string::npos) return {};
  if (IsRegularFile(base + '/' + wanted)) return folder + u'/' + fileName;
  std::string found = FirstCaseVariant(base, wanted);
  return found.empty() ? std::u16string() : folder + u'/' + mediacore::FromUtf8(found);
}

}  // namespace vocalis
