// Survey of the pronunciation score on a development set made on this
// machine: minimal pairs, words and phrases spoken by the synthesiser's
// English voices and variants, at several rates, pitch and tempo changed,
// clean and in pink or babble-like noise. Each take is decoded against its own
// prompt and against the other word of its pair (or another entry), at
// difficulty 0 and with dictation competing; a subset again with more
// silence before and after and at other levels. The voices are split into a
// development group and a held-out group, reported apart. Everything is
// deterministic: the same build prints the same figures.
//
//   score_survey [--quick] [--threads N] [--takes FILE]
//   (--quick: every fourth entry; --takes: one line per decode)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "speech/engine.h"
#include "speech/resample.h"
#include "speech/tokens.h"
#include "takes.h"

extern char** environ;

namespace {

using namespace speech;
using namespace speech_test;
using mediacore::FAILED;

constexpr uint32_t kRate = 16000;

// Minimal pairs: vowels, l/r, v/b, v/w, th/s, th/f, th/t, voicing, final
// consonants.
const char* const kPairs[][2] = {
    {"ship", "sheep"},
    {"sit", "seat"},
    {"bit", "beat"},
    {"full", "fool"},
    {"bad", "bed"},
    {"cat", "cut"},
    {"hat", "hut"},
    {"pen", "pan"},
    {"bed", "bid"},
    {"luck", "lock"},
    {"pull", "pool"},
    {"cap", "cup"},
    {"not", "nut"},
    {"light", "right"},
    {"lead", "read"},
    {"glass", "grass"},
    {"fly", "fry"},
    {"collect", "correct"},
    {"rice", "lice"},
    {"long", "wrong"},
    {"very", "berry"},
    {"vest", "best"},
    {"van", "ban"},
    {"vote", "boat"},
    {"vine", "wine"},
    {"thin", "sin"},
    {"think", "sink"},
    {"thick", "sick"},
    {"path", "pass"},
    {"mouth", "mouse"},
    {"three", "free"},
    {"thought", "fought"},
    {"death", "deaf"},
    {"three", "tree"},
    {"thank", "tank"},
    {"fan", "van"},
    {"pig", "big"},
    {"coat", "goat"},
    {"tie", "die"},
    {"cap", "cab"},
    {"back", "bag"},
    {"bus", "buzz"},
    {"safe", "save"},
    {"cart", "card"},
    {"seat", "seed"},
    {"white", "wide"},
    {"front left", "front right"},
};
// Whole words and phrases, each judged against the entry seven places on.
const char* const kEntries[] = {
    "hello",       "water",         "computer",         "yesterday",
    "beautiful",   "orange",        "telephone",        "umbrella",
    "elephant",    "sandwich",      "window",           "rabbit",
    "summer",      "chair",         "thank you",        "good morning",
    "how are you", "see you later", "nice to meet you", "where is the station",
};

struct Voice {
  const char* name;
  bool heldOut;
};
const Voice kVoices[] = {
    {"en-us", false},
    {"en-gb", false},
    {"en-us+f3", false},
    {"en-gb-x-rp+m3", false},
    {"en-029+f2", false},
    {"en-us+klatt", false},
    {"en-gb-scotland+m5", true},
    {"en-gb-x-gbclan+f4", true},
    {"en-gb-x-gbcwmd+m7", true},
    {"en-us+f5", true},
};

// A recording condition: rate, pitch and tempo changes, noise.
struct Condition {
  const char* name;
  int wordsPerMinute;
  int pitchCents;     // sox pitch
  double tempo;       // sox tempo
  const char* noise;  // "", "pink", "babble"
  double snrDb;
};
const Condition kConditions[] = {
    {"clean", 160, 0, 1.0, "", 0},
    {"slow", 115, 0, 1.0, "", 0},
    {"fast", 200, 0, 1.0, "", 0},
    {"pitch-300", 160, -300, 1.0, "", 0},
    {"pitch+300", 160, 300, 1.0, "", 0},
    {"tempo0.85", 160, 0, 0.85, "", 0},
    {"pink20", 160, 0, 1.0, "pink", 20},
    {"pink10", 160, 0, 1.0, "pink", 10},
    {"babble20", 160, 0, 1.0, "babble", 20},
    {"babble10", 160, 0, 1.0, "babble", 10},
};
constexpr size_t kConditionsPerVoice = 3;

std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) folded += static_cast<char>(std::tolower(c));
  }
  return folded;
}

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<int16_t> ReadWav(const std::string& path) {
  mediacore::WavData wav;
  if (FAILED(mediacore::ReadWavFile(mediacore::FromUtf8(path).c_str(), wav)) ||
      wav.format.channels != 1 || wav.format.bitsPerSample != 16)
    return {};
  const auto* samples = reinterpret_cast<const int16_t*>(wav.samples.data());
  return Resample({samples, samples + wav.frameCount}, wav.format.samplesPerSec, kRate);
}

// The text spoken by a voice at 16 kHz with the condition's pitch and tempo,
// with 0.25 s of silence on each side.
std::vector<int16_t> Speak(const std::string& text, const std::string& voice,
                           const Condition& condition, const TempFolder& folder) {
  std::string raw = folder.Path() + "/raw.wav", changed = folder.Path() + "/changed.wav";
  if (!Run({"espeak-ng", "-v", voice, "-s", std::to_string(condition.wordsPerMinute), "-w", raw,
            "--", text}))
    return {};
  std::string source = raw;
  if (condition.pitchCents != 0 || condition.tempo != 1.0) {
    std::vector<std::string> args{"sox", "-q", raw, changed};
    if (condition.pitchCents != 0)
      args.insert(args.end(), {"pitch", std::to_string(condition.pitchCents)});
    if (condition.tempo != 1.0) args.insert(args.end(), {"tempo", std::to_string(condition.tempo)});
    if (!Run(args)) return {};
    source = changed;
  }
  std::vector<int16_t> speech = ReadWav(source);
  if (speech.empty()) return speech;
  std::vector<int16_t> take(kRate / 4, 0);
  take.insert(take.end(), speech.begin(), speech.end());
  take.insert(take.end(), kRate / 4, 0);
  return take;
}

// Pink noise (white noise through a -3 dB/octave filter), unit RMS.
std::vector<double> PinkNoise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> pink(count);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, power = 0;
  for (double& value : pink) {
    double w = white(random);
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    value = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
    power += value * value;
  }
  double rms = std::sqrt(power / std::max<size_t>(count, 1));
  for (double& value : pink) value /= rms;
  return pink;
}

// Babble-like noise: four talkers of other voices saying other sentences,
// overlapped and looped, unit RMS.
std::vector<double> BabbleNoise(const TempFolder& folder) {
  const char* const talkers[][2] = {
      {"en-us+m2", "the weather was cold and the train was late again this morning"},
      {"en-gb+f1", "please put the books back on the shelf when you have finished reading"},
      {"en-us+f4", "we will meet at the corner near the old bank after lunch"},
      {"en-gb-x-rp+m6", "nobody knew how long the meeting would go on that evening"},
  };
  std::vector<double> babble(kRate * 6, 0.0);
  size_t shift = 0;
  for (const auto& talker : talkers) {
    std::vector<int16_t> speech = Speak(talker[1], talker[0], kConditions[0], folder);
    for (size_t i = 0; i < babble.size() && !speech.empty(); ++i)
      babble[i] += speech[(i + shift) % speech.size()];
    shift += kRate * 7 / 10;
  }
  double power = 0;
  for (double v : babble) power += v * v;
  double rms = std::sqrt(power / babble.size());
  for (double& v : babble) v /= std::max(rms, 1.0);
  return babble;
}

// Adds noise at `snrDb` below the power of the samples that are not silence.
void AddNoiseAt(std::vector<int16_t>& samples, const std::vector<double>& noise, double snrDb,
                size_t offset) {
  double power = 0;
  size_t active = 0;
  for (int16_t s : samples) {
    if (std::abs(s) > 64) power += double(s) * s, ++active;
  }
  if (active == 0 || noise.empty()) return;
  double gain = std::sqrt(power / active / std::pow(10.0, snrDb / 10.0));
  for (size_t i = 0; i < samples.size(); ++i) {
    double value = std::round(samples[i] + gain * noise[(i + offset) % noise.size()]);
    samples[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
}

struct Scored {
  int score = 0;         // 0..100 as the host sees it
  bool matched = false;  // the prompt's text came out (with dictation competing: matched)
  bool falseRecognition = false;
  std::string text;
  std::string weakest;  // "phone>heard" of the lowest phone
  double ratio = 0;     // the phrase log ratio, nats per frame
  std::string phones;   // each phone's word, log ratio and frames
};

Scored Decode(Engine& engine, const std::vector<int16_t>& samples, const std::string& prompt,
              bool dictation) {
  GrammarRules rules;
  ParseGrammarXml(kPromptGrammarXml, rules);
  DecodeRequest request;
  request.samples = samples;
  request.useGrammar = true;
  request.useDictation = dictation;
  request.dictationGrammarId = 1;
  request.maxAlternates = 100;
  request.ruleId = 1;
  BuildWordGraph(rules, {1}, {mediacore::FromUtf8(prompt)}, request.grammar);
  DecodeOutcome outcome = engine.Decode(request);
  Scored result;
  result.falseRecognition = outcome.falseRecognition;
  if (!outcome.hypotheses.empty())
    result.text = mediacore::ToUtf8(PhraseText(outcome.hypotheses.front().phrase, 0, kAllElements));
  // As the library reads it: the first alternate matching the prompt.
  for (const Hypothesis& h : outcome.hypotheses) {
    if (Folded(mediacore::ToUtf8(PhraseText(h.phrase, 0, kAllElements))) != Folded(prompt))
      continue;
    result.matched = true;
    result.score = static_cast<int>(h.phrase.rule.engineConfidence * 100.0f);
    result.ratio = h.logRatioPerFrame;
    for (const PhoneScore& p : h.phrase.phones) {
      char text[64];
      std::snprintf(text, sizeof text, "%s%s:%u:%.2f:%u", result.phones.empty() ? "" : ",",
                    p.phone.c_str(), p.word, p.logRatio, p.frameCount);
      result.phones += text;
    }
    auto weakest = std::min_element(
        h.phrase.phones.begin(), h.phrase.phones.end(),
        [](const PhoneScore& a, const PhoneScore& b) { return a.logRatio < b.logRatio; });
    if (weakest != h.phrase.phones.end()) result.weakest = weakest->phone + ">" + weakest->heardAs;
    break;
  }
  return result;
}

// One take of the set: what was said and what it is judged against.
struct Job {
  std::string said, other;
  bool pair = false;
  size_t voice = 0, condition = 0;
  bool spreads = false;  // also decoded with more silence and at other levels
};

struct Record {
  Job job;
  Scored right, wrong, right1, wrong1;  // difficulty 0, then with dictation
  int silenceSpread = 0, levelSpread = 0;
  bool historyFree = true;
};

std::vector<Job> Jobs(bool quick) {
  std::vector<Job> jobs;
  auto add = [&](const std::string& said, const std::string& other, bool pair, size_t index) {
    if (quick && index % 4 != 0) return;
    for (size_t v = 0; v < std::size(kVoices); ++v) {
      for (size_t k = 0; k < kConditionsPerVoice; ++k) {
        // Each voice gets a few conditions, spread over the list by the entry.
        size_t condition = k == 0 ? 0 : (index * 7 + v * 3 + k * 5) % std::size(kConditions);
        if (k > 0 && condition == 0) condition = 1 + index % (std::size(kConditions) - 1);
        jobs.push_back({said, other, pair, v, condition, k == 0 && (index + v) % 3 == 0});
      }
    }
  };
  size_t index = 0;
  for (const auto& pair : kPairs) {
    add(pair[0], pair[1], true, index);
    add(pair[1], pair[0], true, index++);
  }
  for (size_t i = 0; i < std::size(kEntries); ++i)
    add(kEntries[i], kEntries[(i + 7) % std::size(kEntries)], false, index++);
  return jobs;
}

std::vector<int16_t> WithSilence(std::vector<int16_t> samples, double before, double after) {
  samples.insert(samples.begin(), static_cast<size_t>(before * kRate), 0);
  samples.insert(samples.end(), static_cast<size_t>(after * kRate), 0);
  return samples;
}

std::vector<int16_t> AtLevel(std::vector<int16_t> samples, double db) {
  double gain = std::pow(10.0, db / 20.0);
  for (int16_t& s : samples)
    s = static_cast<int16_t>(std::clamp(std::round(s * gain), -32768.0, 32767.0));
  return samples;
}

void Spreads(Engine& engine, const std::vector<int16_t>& said, const std::string& prompt,
             Record& record) {
  // At a level that leaves 12 dB of headroom, so that louder does not clip.
  int peak = 1;
  for (int16_t s : said) peak = std::max(peak, std::abs(int{s}));
  std::vector<int16_t> take = AtLevel(said, 20 * std::log10(8000.0 / peak));
  int base = Decode(engine, take, prompt, false).score;
  for (auto [before, after] :
       {std::pair{0.1, 0.0}, {0.5, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    int score = Decode(engine, WithSilence(take, before, after), prompt, false).score;
    record.silenceSpread = std::max(record.silenceSpread, std::abs(score - base));
  }
  for (double db : {-12.0, 12.0}) {
    int score = Decode(engine, AtLevel(take, db), prompt, false).score;
    record.levelSpread = std::max(record.levelSpread, std::abs(score - base));
  }
}

// The decoders' log file is the process's: decoders are made one at a time.
std::mutex loading;

bool LoadEngine(std::unique_ptr<Engine>& engine) {
  std::lock_guard lock(loading);
  std::shared_ptr<TokenCategory> category;
  std::shared_ptr<ObjectToken> token;
  EngineConfig config;
  if (FAILED(TokenCategory::Open(kRecognizersCategory, false, category)) ||
      FAILED(category->GetDefaultToken(token)) || FAILED(EngineConfigFromToken(*token, config)))
    return false;
  engine = std::make_unique<Engine>(config);
  return !FAILED(engine->LoadGrammarDecoders()) && !FAILED(engine->LoadDictation());
}

void Work(const std::vector<Job>& jobs, std::atomic<size_t>& next, std::vector<Record>& records) {
  std::unique_ptr<Engine> engine;
  if (!LoadEngine(engine)) return;
  TempFolder folder;
  std::vector<double> pink = PinkNoise(kRate * 5, 11), babble = BabbleNoise(folder);
  for (size_t i; (i = next++) < jobs.size();) {
    const Job& job = jobs[i];
    const Condition& condition = kConditions[job.condition];
    std::vector<int16_t> take = Speak(job.said, kVoices[job.voice].name, condition, folder);
    if (take.empty()) continue;
    if (condition.noise[0] != '\0') {
      bool isPink = std::strcmp(condition.noise, "pink") == 0;
      AddNoiseAt(take, isPink ? pink : babble, condition.snrDb, i * 977);
    }
    Record& record = records[i];
    record.job = job;
    record.right = Decode(*engine, take, job.said, false);
    record.wrong = Decode(*engine, take, job.other, false);
    record.right1 = Decode(*engine, take, job.said, true);
    record.wrong1 = Decode(*engine, take, job.other, true);
    // The same take after three others scores as it did first.
    record.historyFree = Decode(*engine, take, job.said, false).score == record.right.score;
    if (job.spreads) Spreads(*engine, take, job.said, record);
  }
}

double Quantile(std::vector<int> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * (values.size() - 1))];
}

// Probability that a right take scores above a wrong one (ties count half).
double Auc(const std::vector<int>& right, const std::vector<int>& wrong) {
  if (right.empty() || wrong.empty()) return NAN;
  double wins = 0;
  for (int r : right) {
    for (int w : wrong) wins += r > w ? 1.0 : r == w ? 0.5 : 0.0;
  }
  return wins / (static_cast<double>(right.size()) * wrong.size());
}

void Report(const char* group, const std::vector<const Record*>& records) {
  std::vector<int> right, wrong;
  int pairs = 0, apart = 0, wrongMatched1 = 0, rightMatched1 = 0, silence = 0, level = 0,
      spreadN = 0;
  int historyBroken = 0;
  for (const Record* r : records) {
    right.push_back(r->right.score);
    wrong.push_back(r->wrong.score);
    if (r->job.pair) {
      ++pairs;
      apart += r->right.score > r->wrong.score && r->wrong.score < 50;
    }
    rightMatched1 += r->right1.matched;
    wrongMatched1 += r->wrong1.matched;
    historyBroken += !r->historyFree;
    if (r->job.spreads) {
      ++spreadN;
      silence = std::max(silence, r->silenceSpread);
      level = std::max(level, r->levelSpread);
    }
  }
  if (records.empty()) return;
  double n = static_cast<double>(records.size());
  std::printf(
      "%-22s n=%4zu right p10 %3.0f median %3.0f | wrong median %3.0f | apart %5.1f%% (%d) | AUC "
      "%.3f | d1 right %5.1f%% false %5.1f%% | silence ±%d level ±%d (%d) | history %d\n",
      group, records.size(), Quantile(right, 0.1), Quantile(right, 0.5), Quantile(wrong, 0.5),
      pairs ? 100.0 * apart / pairs : NAN, pairs, Auc(right, wrong), 100.0 * rightMatched1 / n,
      100.0 * wrongMatched1 / n, silence, level, spreadN, historyBroken);
}

void PrintTakes(const char* path, const std::vector<Record>& records) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  for (const Record& r : records) {
    std::fprintf(file, "%s\t%s\t%s\t%d\t%d\t%.3f\t%.3f\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\t%s\t%s\n",
                 r.job.said.c_str(), kVoices[r.job.voice].name, kConditions[r.job.condition].name,
                 r.job.pair, kVoices[r.job.voice].heldOut, r.right.ratio, r.wrong.ratio,
                 r.right.score, r.wrong.score, r.right.weakest.c_str(), r.wrong.weakest.c_str(),
                 r.right1.matched, r.wrong1.matched, r.right1.text.c_str(), r.wrong1.text.c_str(),
                 r.right.phones.c_str(), r.wrong.phones.c_str());
  }
  std::fclose(file);
}

// The no-speech takes: silence, a steady tone, noise alone.
void ReportNoSpeech() {
  std::unique_ptr<Engine> engine;
  if (!LoadEngine(engine)) return;
  std::vector<int16_t> silence(kRate * 2, 0), tone(kRate * 2), noise(kRate * 2, 0);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.17));
  std::vector<double> pink = PinkNoise(noise.size(), 5);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<int16_t>(2000 * pink[i]);
  for (auto [name, take] :
       {std::pair{"silence", &silence}, {"tone", &tone}, {"pink noise", &noise}}) {
    for (bool dictation : {false, true}) {
      Scored s = Decode(*engine, *take, "hello", dictation);
      std::printf("no speech: %-10s difficulty %d: text \"%s\" match %d score %d false %d\n", name,
                  dictation ? 1 : 0, s.text.c_str(), s.matched, s.score, s.falseRecognition);
    }
  }
}

// Prints the phones of one take, as said and at other levels.
void Show(const std::string& said, const std::string& prompt, const std::string& voice) {
  std::unique_ptr<Engine> engine;
  if (!LoadEngine(engine)) return;
  TempFolder folder;
  std::vector<int16_t> take = Speak(said, voice, kConditions[0], folder);
  if (said == "tone") {
    take.assign(kRate * 2, 0);
    for (size_t i = 0; i < take.size(); ++i)
      take[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.17));
  }
  for (double db : {0.0, -6.0, -12.0, -24.0}) {
    GrammarRules rules;
    ParseGrammarXml(kPromptGrammarXml, rules);
    DecodeRequest request;
    request.samples = AtLevel(take, db);
    request.useGrammar = true;
    BuildWordGraph(rules, {1}, {mediacore::FromUtf8(prompt)}, request.grammar);
    DecodeOutcome outcome = engine->Decode(request);
    if (outcome.hypotheses.empty()) continue;
    const Phrase& phrase = outcome.hypotheses.front().phrase;
    std::printf("%s said, %s prompted, %+.0f dB: confidence %.3f (%.2f nats/frame)\n", said.c_str(),
                prompt.c_str(), db, phrase.rule.engineConfidence,
                outcome.hypotheses.front().logRatioPerFrame);
    for (const PhoneScore& p : phrase.phones)
      std::printf("  %-3s heard %-3s word %u frames %3u+%-3u %6.2f %.2f\n", p.phone.c_str(),
                  p.heardAs.c_str(), p.word, p.startFrame, p.frameCount, p.logRatio, p.score);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* chosen = std::getenv("AURALIS_RECOGNIZERS");  // the library's own override, if given
  const std::string recognizers = chosen ? chosen : ENGINE_SOURCE_DIR "/data/recognizers";
  speech::RegisterTokenSource(speech::kRecognizersCategory, [recognizers] {
    return speech::FolderRecognizerTokens(recognizers);
  });
  bool quick = false;
  unsigned threads = 4;
  const char* takesPath = nullptr;
  if (argc == 5 && std::strcmp(argv[1], "--show") == 0) {
    Show(argv[2], argv[3], argv[4]);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--takes") == 0 && i + 1 < argc) takesPath = argv[++i];
  }
  std::vector<Job> jobs = Jobs(quick);
  std::vector<Record> records(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(threads, 1u); ++t)
    workers.emplace_back([&] { Work(jobs, next, records); });
  for (std::thread& worker : workers) worker.join();
  if (takesPath != nullptr) PrintTakes(takesPath, records);

  std::map<std::string, std::vector<const Record*>> groups;
  for (const Record& r : records) {
    if (r.job.said.empty()) continue;
    const Voice& voice = kVoices[r.job.voice];
    std::string group = voice.heldOut ? "held-out" : "development";
    groups["all " + group].push_back(&r);
    groups["voice " + std::string(voice.name)].push_back(&r);
    groups["cond " + std::string(kConditions[r.job.condition].name) + " " + group].push_back(&r);
    groups[std::string(r.job.pair ? "pairs " : "words ") + group].push_back(&r);
  }
  for (const auto& [name, group] : groups) Report(name.c_str(), group);
  ReportNoSpeech();
  return 0;
}
