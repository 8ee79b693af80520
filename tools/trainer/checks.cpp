#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "mediacore/platform/capture/lead_in.h"
#include "mediacore/platform/text.h"
#include "trainer.h"

namespace trainer {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Unusable(const std::string& message) { throw Failure(Exit::Input, message); }

uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct WavLayout {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;
  bool haveFormat = false, haveData = false;
};

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

// Walks the RIFF chunks as far as the data chunk.
WavLayout ReadLayout(const std::string& bytes, const std::string& name) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
    Unusable(name + " is not a WAV file");
  WavLayout layout;
  for (uint64_t at = 12; at + 8 <= bytes.size() && !layout.haveData;) {
    const uint32_t size = Le32(p + at + 4);
    if (std::memcmp(p + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= bytes.size()) {
      const unsigned char* f = p + at + 8;
      layout.formatTag = Le16(f);
      layout.channels = Le16(f + 2);
      layout.rate = Le32(f + 4);
      layout.bits = Le16(f + 14);
      if (layout.formatTag == kExtensible && size >= 40 && at + 8 + 26 <= bytes.size())
        layout.formatTag = Le16(f + 24);  // the sub-format's first two bytes
      layout.haveFormat = true;
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      layout.dataOffset = at + 8;
      layout.dataBytes = size;
      layout.haveData = true;
    }
    at += 8 + uint64_t(size) + (size & 1);
  }
  return layout;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Unusable("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void ToBuffer(const std::string& utf8, TextBuffer& buffer) {
  const std::u16string text = mediacore::FromUtf8(utf8.c_str());
  buffer[text.copy(buffer, 259)] = u'\0';
}

std::string Utf8(const char16_t* text) { return mediacore::ToUtf8(text); }

void CheckDataFolder(const fs::path& folder) {
  std::error_code error;
  const std::string name = folder.string();
  if (!fs::exists(folder, error)) Unusable("the data folder " + name + " does not exist");
  if (!fs::is_directory(folder, error)) Unusable("the data folder " + name + " is not a folder");
  if (!fs::is_directory(folder / "langs", error))
    Unusable(name + " is not a data folder (it has no langs/)");
}

void CheckTakeFile(const fs::path& wav) {
  std::error_code error;
  const std::string name = wav.string();
  if (!fs::exists(wav, error)) Unusable("the take file " + name + " does not exist");
  if (fs::is_directory(wav, error)) Unusable("the take file " + name + " is a folder");
  if (access(wav.c_str(), R_OK) != 0) Unusable("the take file " + name + " cannot be read");
  const std::string bytes = ReadAll(wav);
  if (bytes.empty()) Unusable("the take file " + name + " is empty");
  const WavLayout layout = ReadLayout(bytes, "the take file " + name);
  if (!layout.haveFormat || !layout.haveData)
    Unusable("the take file " + name + " is truncated (no format or no data chunk)");
  if (layout.formatTag == kFloat)
    Unusable("the take file " + name + " holds floating-point samples; use 16-bit PCM");
  if (layout.formatTag != kPcm || (layout.bits != 8 && layout.bits != 16))
    Unusable("the take file " + name + " is not 8- or 16-bit PCM");
  if (layout.channels == 0 || layout.rate == 0)
    Unusable("the take file " + name + " has no channels or no rate");
  if (layout.dataOffset + layout.dataBytes > bytes.size())
    Unusable("the take file " + name + " is truncated: its data chunk declares " +
             std::to_string(layout.dataBytes) + " bytes, " +
             std::to_string(bytes.size() - layout.dataOffset) + " are there");
  if (layout.dataBytes == 0) Unusable("the take file " + name + " holds no audio");
}

std::string TakeStartWarning(const fs::path& wav) {
  const int64_t quietMs = mediacore::LeadingQuietMs(mediacore::FromUtf8(wav.string()).c_str());
  if (quietMs < 0 || quietMs >= mediacore::kVirtualMicLeadInMs) return {};
  return wav.string() + " starts with sound after " + std::to_string(quietMs) +
         " ms: the endpointer learns the noise floor from the first 250 ms, so the end of the "
         "utterance may not be found (begin the file with 0.3 s of silence)";
}

// The library would otherwise use the recognizers installed beside itself,
// which need not be the data folder's. Variables the user set stay.
void UseTheDataFoldersRecognizers(const fs::path& dataFolder) {
  std::error_code error;
  if (std::getenv("AURALIS_RECOGNIZERS") == nullptr &&
      fs::is_directory(dataFolder / "recognizers", error))
    setenv("AURALIS_RECOGNIZERS", (dataFolder / "recognizers").c_str(), 1);
}

void PrepareOutFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error) || access(folder.c_str(), W_OK) != 0)
    Unusable("cannot write into the output folder " + folder.string());
}

}  // namespace trainer
