// The language of each voice the synthesis library lists. Its export names a
// voice and no export tells its language, so the trainer reads the same
// voice catalogue the library offers (the synthesiser's voices, or those of
// $VOCALIS_VOICES) and looks the voice up by name.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "mediacore/platform/text.h"
#include "speech/tokens.h"
#include "speech/voice/voice_tokens.h"
#include "trainer.h"

namespace trainer {
namespace {

std::vector<speech::TokenData> OfferedVoices() {
  const char* folder = std::getenv("VOCALIS_VOICES");
  if (folder != nullptr && *folder != '\0') return speech::FolderVoiceTokens(folder);
  return speech::EngineVoiceTokens();
}

std::string Attribute(const speech::TokenData& voice, const char16_t* name) {
  const auto attributes = voice.keys.find(speech::kAttributesKey);
  if (attributes == voice.keys.end()) return {};
  const auto value = attributes->second.find(name);
  return value == attributes->second.end() ? std::string() : Utf8(value->second.c_str());
}

// "name<TAB>first language" lines of the catalogue.
std::string CatalogueLines() {
  std::string lines;
  for (const speech::TokenData& voice : OfferedVoices()) {
    const std::string languages = Attribute(voice, u"Language");
    lines += Attribute(voice, u"Name") + '\t' + languages.substr(0, languages.find(';')) + '\n';
  }
  return lines;
}

void WriteAll(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t wrote = write(fd, text.data() + at, text.size() - at);
    if (wrote <= 0) return;
    at += static_cast<size_t>(wrote);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(got));
  return text;
}

// The catalogue is read in a child process: the synthesiser is process-wide,
// and a second one started in this process beside the library's (by this
// program's own copy of the speech layer) would hang it at exit.
std::string CatalogueLinesFromChild() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    WriteAll(ends[1], CatalogueLines());
    _exit(0);  // nothing of this process's to tear down
  }
  close(ends[1]);
  std::string lines = child > 0 ? ReadAll(ends[0]) : std::string();
  close(ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return lines;
}

}  // namespace

VoiceLanguages::VoiceLanguages() {
  std::istringstream lines(CatalogueLinesFromChild());
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) languages_.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
}

std::string VoiceLanguages::Of(const std::string& name) const {
  const auto found = languages_.find(name);
  return found == languages_.end() ? std::string() : found->second;
}

}  // namespace trainer
