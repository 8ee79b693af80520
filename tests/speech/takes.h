#pragma once
// Takes for recognition tests, spoken at test time by the espeak-ng program
// into a private temporary folder, and the grammar the tests recognise with.
#include <cstdint>
#include <string>
#include <vector>

namespace speech_test {

// A text as a voice speaks it into a take.
struct SpokenText {
  std::string text;
  std::string voice = "en-us";  // an espeak-ng voice, e.g. "en-us", "en-gb", "en-us+f3"
  int wordsPerMinute = 160;
  double snrDb = 0;  // 0 = clean; otherwise white noise at this ratio to the speech power
};

struct Take {
  std::vector<int16_t> samples;  // mono
  uint32_t rate = 0;             // the program's own rate (22050 Hz)
};

// A private folder under $TMPDIR, removed with its files at destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Speaks the take with 250 ms of silence on each side (as a trimmed
// recording keeps). Empty samples when the program fails.
Take SpeakTake(const SpokenText& request, const TempFolder& folder);
// Adds white noise (fixed seed) at `snrDb` below the power of the samples
// that are not silence.
void AddNoise(std::vector<int16_t>& samples, double snrDb, uint32_t seed = 7);
// Pink noise (white noise through a -3 dB/octave filter, fixed by `seed`),
// unit RMS.
std::vector<double> PinkNoise(size_t count, uint32_t seed);
// The samples `db` louder (quieter below 0), rounded and clipped to samples.
std::vector<int16_t> AtLevel(std::vector<int16_t> samples, double db);
// The samples brought to a loudest sample of `peak`, as the score survey has
// its takes before it changes their level.
std::vector<int16_t> AtPeak(std::vector<int16_t> samples, int peak);

// A grammar whose rule 1 is the word-sequence data.
inline constexpr char kPromptGrammarXml[] =
    "<GRAMMAR LANGID=\"409\">\n"
    "  <RULE ID=\"1\" NAME=\"prompt\" TOPLEVEL=\"INACTIVE\"><TEXTBUFFER/></RULE>\n"
    "</GRAMMAR>\n";

}  // namespace speech_test
