// Survey of the pronunciation score on a development set made on this
// machine: minimal pairs, words and phrases spoken by the synthesiser's
// English voices and variants, at several rates, pitch and tempo changed,
// clean and in pink or babble-like noise. Each take is decoded against its own
// prompt and against the other word of its pair (or another entry), at
// difficulty 0 and with dictation competing; a sixth of the takes again with
// more silence before and after and at other levels. The voices are split
// into a development group, a held-out group and a group of another
// synthesiser's voices (built from recordings of real talkers), reported
// apart: only the first is for tuning. Beside the scores, what the decoders
// get of each take: how often its sound span with the margins leaves out
// frames of the speech (as the clean take's span has it), and how often the
// span moves by more than a frame when the same speech has more noise around
// it or another level, either of which the score then follows.
//
// The takes are spoken once and kept in a cache folder (a file per voice,
// text, rate, pitch and tempo; noise is added from fixed seeds at decode
// time), so a second run only decodes. Decoding runs in worker processes, each
// with its own engine, over chunks of the set; the figures do not depend on
// how many workers there are or how the chunks fall.
//
// `score_survey --help` lists the options.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/process.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "recognition_env.h"
#include "speech/engine.h"
#include "speech/resample.h"
#include "takes.h"

namespace {

using namespace speech;
using namespace speech_test;
using mediacore::FAILED;

constexpr uint32_t kRate = 16000;
// Bumped whenever the way a take is spoken changes, so that older cached
// takes are not read as new ones.
constexpr char kCacheVersion[] = "v1";

struct Pair {
  const char* said;
  const char* other;
  const char* contrast;
};
// Minimal pairs of the contrasts learners practise.
const Pair kPairs[] = {
    {"ship", "sheep", "vowel"},
    {"sit", "seat", "vowel"},
    {"bit", "beat", "vowel"},
    {"full", "fool", "vowel"},
    {"bad", "bed", "vowel"},
    {"cat", "cut", "vowel"},
    {"hat", "hut", "vowel"},
    {"pen", "pan", "vowel"},
    {"bed", "bid", "vowel"},
    {"luck", "lock", "vowel"},
    {"pull", "pool", "vowel"},
    {"cap", "cup", "vowel"},
    {"not", "nut", "vowel"},
    {"light", "right", "l/r"},
    {"lead", "read", "l/r"},
    {"glass", "grass", "l/r"},
    {"fly", "fry", "l/r"},
    {"collect", "correct", "l/r"},
    {"rice", "lice", "l/r"},
    {"long", "wrong", "l/r"},
    {"very", "berry", "v/b"},
    {"vest", "best", "v/b"},
    {"van", "ban", "v/b"},
    {"vote", "boat", "v/b"},
    {"vine", "wine", "v/w"},
    {"thin", "sin", "th/s"},
    {"think", "sink", "th/s"},
    {"thick", "sick", "th/s"},
    {"path", "pass", "th/s"},
    {"mouth", "mouse", "th/s"},
    {"three", "free", "th/f"},
    {"thought", "fought", "th/f"},
    {"death", "deaf", "th/f"},
    {"three", "tree", "th/t"},
    {"thank", "tank", "th/t"},
    {"fan", "van", "voicing"},
    {"pig", "big", "voicing"},
    {"coat", "goat", "voicing"},
    {"tie", "die", "voicing"},
    {"cap", "cab", "final"},
    {"back", "bag", "final"},
    {"bus", "buzz", "final"},
    {"safe", "save", "final"},
    {"cart", "card", "final"},
    {"seat", "seed", "final"},
    {"white", "wide", "final"},
    {"front left", "front right", "l/r"},
    {"sun", "sung", "final"},
    {"mat", "map", "final"},
    {"team", "teen", "final"},
    {"card", "car", "final"},
};
// Whole words and phrases, each judged against the entry seven places on.
const char* const kEntries[] = {
    "hello",       "water",         "computer",         "yesterday",
    "beautiful",   "orange",        "telephone",        "umbrella",
    "elephant",    "sandwich",      "window",           "rabbit",
    "summer",      "chair",         "thank you",        "good morning",
    "how are you", "see you later", "nice to meet you", "where is the station",
};

// Numbered as in the takes file.
enum class Source { Development, HeldOut, OtherSynthesiser };
const char* const kSourceNames[] = {"development", "held-out", "other synthesiser"};

// Voices named "flite-NAME" are that synthesiser's voice NAME; the others are
// espeak-ng's.
constexpr char kFlitePrefix[] = "flite-";
struct Voice {
  const char* name;
  Source source;
};
const Voice kVoices[] = {
    {"en-us", Source::Development},
    {"en-gb", Source::Development},
    {"en-us+f3", Source::Development},
    {"en-gb-x-rp+m3", Source::Development},
    {"en-029+f2", Source::Development},
    {"en-us+klatt", Source::Development},
    {"en-gb-scotland+m5", Source::HeldOut},
    {"en-gb-x-gbclan+f4", Source::HeldOut},
    {"en-gb-x-gbcwmd+m7", Source::HeldOut},
    {"en-us+f5", Source::HeldOut},
    {"flite-slt", Source::OtherSynthesiser},  // statistical voices of real talkers
    {"flite-rms", Source::OtherSynthesiser},
    {"flite-awb", Source::OtherSynthesiser},
    {"flite-kal16", Source::OtherSynthesiser},  // diphones of a real talker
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

// Four talkers of voices outside the set saying other sentences, overlapped
// and looped into babble.
const char* const kBabbleTalkers[][2] = {
    {"en-us+m2", "the weather was cold and the train was late again this morning"},
    {"en-gb+f1", "please put the books back on the shelf when you have finished reading"},
    {"en-us+f4", "we will meet at the corner near the old bank after lunch"},
    {"en-gb-x-rp+m6", "nobody knew how long the meeting would go on that evening"},
};

std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) folded += static_cast<char>(std::tolower(c));
  }
  return folded;
}

// FNV-1a: a stable number for a text, the same on every run and machine.
uint32_t StableHash(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// ---------------------------------------------------------------------------
// Speaking the takes, and the cache that keeps them.

std::vector<int16_t> ReadWav(const std::string& path) {
  mediacore::WavData wav;
  if (FAILED(mediacore::ReadWavFile(mediacore::FromUtf8(path).c_str(), wav)) ||
      wav.format.channels != 1 || wav.format.bitsPerSample != 16)
    return {};
  const auto* samples = reinterpret_cast<const int16_t*>(wav.samples.data());
  return Resample({samples, samples + wav.frameCount}, wav.format.samplesPerSec, kRate);
}

// Written under another name and renamed, so that a run cut short or another
// run at the same time never sees half a file.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  const std::string partial =
      path + ".part" + std::to_string(getpid()) + "-" +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  const auto format = mediacore::MakePcmWaveFormat(kRate, 1, 16);
  if (FAILED(mediacore::WriteWavFile(mediacore::FromUtf8(partial).c_str(), format,
                                     reinterpret_cast<const uint8_t*>(samples.data()),
                                     samples.size() * sizeof(int16_t))))
    return false;
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

// The command that writes `text` in `voice` at about `wordsPerMinute` to `wav`.
std::vector<std::string> SpeakingProgram(const std::string& text, const std::string& voice,
                                         int wordsPerMinute, const std::string& wav) {
  if (voice.starts_with(kFlitePrefix)) {
    // Its own rate, about that of the clean condition, stretched.
    char stretch[32];
    std::snprintf(stretch, sizeof stretch, "duration_stretch=%.3f", 160.0 / wordsPerMinute);
    return {"flite",  "-voice", voice.substr(std::strlen(kFlitePrefix)),
            "--setf", stretch,  "-t",
            text,     "-o",     wav};
  }
  return {"espeak-ng", "-v", voice, "-s", std::to_string(wordsPerMinute), "-w", wav, "--", text};
}

// The text spoken by a voice at 16 kHz with the condition's pitch and tempo,
// with 0.25 s of silence on each side.
std::vector<int16_t> Speak(const std::string& text, const std::string& voice,
                           const Condition& condition, const TempFolder& folder) {
  std::string raw = folder.Path() + "/raw.wav", changed = folder.Path() + "/changed.wav";
  if (!mediacore::RunProgram(SpeakingProgram(text, voice, condition.wordsPerMinute, raw)))
    return {};
  std::string source = raw;
  if (condition.pitchCents != 0 || condition.tempo != 1.0) {
    // -R: a fixed dither seed, so the same take comes out of every run.
    std::vector<std::string> args{"sox", "-q", "-R", raw, changed};
    if (condition.pitchCents != 0)
      args.insert(args.end(), {"pitch", std::to_string(condition.pitchCents)});
    if (condition.tempo != 1.0) args.insert(args.end(), {"tempo", std::to_string(condition.tempo)});
    if (!mediacore::RunProgram(args)) return {};
    source = changed;
  }
  std::vector<int16_t> speech = ReadWav(source);
  if (speech.empty()) return speech;
  std::vector<int16_t> take(kRate / 4, 0);
  take.insert(take.end(), speech.begin(), speech.end());
  take.insert(take.end(), kRate / 4, 0);
  return take;
}

// What is spoken; noise is not part of it.
struct Utterance {
  std::string text;
  std::string voice;
  const Condition* condition;
};

// The cached file of an utterance: one folder per voice and way of speaking,
// one file per text.
std::string CachedPath(const std::string& cache, const Utterance& u) {
  std::string spoken = "s" + std::to_string(u.condition->wordsPerMinute);
  if (u.condition->pitchCents != 0) spoken += "_p" + std::to_string(u.condition->pitchCents);
  if (u.condition->tempo != 1.0) spoken += "_t" + std::to_string(u.condition->tempo);
  std::string file;
  for (char c : u.text) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return cache + "/" + kCacheVersion + "/" + u.voice + "/" + spoken + "/" + file + ".wav";
}

std::vector<int16_t> Cached(const std::string& cache, const Utterance& u) {
  const std::string path = CachedPath(cache, u);
  return std::filesystem::exists(path) ? ReadWav(path) : std::vector<int16_t>{};
}

// Speaks whatever the cache lacks, on `threads` threads; the number spoken,
// or -1 when one could not be.
int FillCache(const std::string& cache, const std::vector<Utterance>& all, unsigned threads) {
  std::vector<const Utterance*> missing;
  std::set<std::string> seen;
  for (const Utterance& u : all) {
    const std::string path = CachedPath(cache, u);
    if (seen.insert(path).second && !std::filesystem::exists(path)) missing.push_back(&u);
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto speakSome = [&] {
    TempFolder folder;
    for (size_t i; (i = next++) < missing.size();) {
      const Utterance& u = *missing[i];
      const std::string path = CachedPath(cache, u);
      std::error_code error;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
      std::vector<int16_t> take = Speak(u.text, u.voice, *u.condition, folder);
      if (take.empty() || !WriteWav(path, take)) {
        std::fprintf(stderr, "score_survey: cannot speak \"%s\" with %s\n", u.text.c_str(),
                     u.voice.c_str());
        failed = true;
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(speakSome);
  for (std::thread& worker : workers) worker.join();
  return failed ? -1 : static_cast<int>(missing.size());
}

// ---------------------------------------------------------------------------
// Noise.

std::vector<Utterance> BabbleUtterances() {
  std::vector<Utterance> talkers;
  for (const auto& talker : kBabbleTalkers)
    talkers.push_back({talker[1], talker[0], &kConditions[0]});
  return talkers;
}

// The babble talkers overlapped and looped, unit RMS.
std::vector<double> BabbleNoise(const std::string& cache) {
  std::vector<double> babble(kRate * 6, 0.0);
  size_t shift = 0;
  for (const Utterance& talker : BabbleUtterances()) {
    std::vector<int16_t> speech = Cached(cache, talker);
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

// Adds noise at `snrDb` below the power of the samples that are not silence;
// sample `lead` gets noise[offset], the ones before it the noise before that.
void AddNoiseAt(std::vector<int16_t>& samples, const std::vector<double>& noise, double snrDb,
                size_t offset, size_t lead) {
  double power = 0;
  size_t active = 0;
  for (int16_t s : samples) {
    if (std::abs(s) > 64) power += double(s) * s, ++active;
  }
  if (active == 0 || noise.empty()) return;
  double gain = std::sqrt(power / active / std::pow(10.0, snrDb / 10.0));
  const size_t start = offset % noise.size() + noise.size() - lead % noise.size();
  for (size_t i = 0; i < samples.size(); ++i) {
    double value = std::round(samples[i] + gain * noise[(i + start) % noise.size()]);
    samples[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
}

struct Noises {
  std::vector<double> pink, babble;
};

// The condition's noise over the whole take, from a place in the noise fixed
// by what is said, so that a take is the same in every run and set. `lead`:
// samples put before the spoken take, under which the noise starts earlier,
// so that the speech keeps the noise it had.
std::vector<int16_t> InCondition(std::vector<int16_t> take, const Condition& condition,
                                 const Noises& noises, const std::string& key, size_t lead = 0) {
  if (condition.noise[0] == '\0') return take;
  const bool pink = std::strcmp(condition.noise, "pink") == 0;
  AddNoiseAt(take, pink ? noises.pink : noises.babble, condition.snrDb, StableHash(key), lead);
  return take;
}

// ---------------------------------------------------------------------------
// Decoding.

struct Scored {
  int score = 0;         // 0..100 as the host sees it
  bool matched = false;  // the prompt's text came out (with dictation competing: matched)
  bool falseRecognition = false;
  std::string text;
  std::string weakest;   // "phone>heard" of the lowest phone
  double ratio = 0;      // the phrase log ratio, nats per frame
  std::string phones;    // each phone's word, log ratio and frames
  std::string contests;  // each phone against every competing phone, as `phones`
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
      std::snprintf(text, sizeof text, "%s%s:%u:%.2f:%u:%.3f", result.phones.empty() ? "" : ",",
                    p.phone.c_str(), p.word, p.logRatio, p.frameCount, p.verdict);
      result.phones += text;
      result.contests += (result.contests.empty() ? "" : ",") + p.phone + ":" +
                         std::to_string(p.word) + ":" + std::to_string(p.frameCount) + ":";
      for (const PhoneContest& c : p.contests) {
        std::snprintf(text, sizeof text, "%s%s=%.3f", &c == p.contests.data() ? "" : ";",
                      c.phone.c_str(), c.logRatio);
        result.contests += text;
      }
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
  const char* contrast = "";  // of a minimal pair; empty for words and phrases
  size_t voice = 0, condition = 0;
  bool spreads = false;  // also decoded again, with more silence and at other levels

  bool Pair() const { return contrast[0] != '\0'; }
  Utterance Spoken() const { return {said, kVoices[voice].name, &kConditions[condition]}; }
  std::string Key() const {
    return said + "|" + kVoices[voice].name + "|" + kConditions[condition].name;
  }
};

struct Record {
  bool done = false;
  Scored right, wrong, right1, wrong1;  // difficulty 0, then with dictation
  int silenceSpread = 0, levelSpread = 0;
  bool historyFree = true;
  // The sound span: frames of the speech (the clean take's span) that the
  // decoders do not see (outside the span with its margins), and the most
  // frames an edge of it moves with more noise around the same speech or
  // at another level (spread takes only).
  int speechCut = 0, spanMoved = 0;
};

// Every `step`th entry of the lists (1: all of them).
std::vector<Job> Jobs(size_t step) {
  std::vector<Job> jobs;
  auto add = [&](const std::string& said, const std::string& other, const char* contrast,
                 size_t index) {
    if (index % step != 0) return;
    for (size_t v = 0; v < std::size(kVoices); ++v) {
      for (size_t k = 0; k < kConditionsPerVoice; ++k) {
        // Each voice gets a few conditions, spread over the list by the entry.
        size_t condition = k == 0 ? 0 : (index * 7 + v * 3 + k * 5) % std::size(kConditions);
        if (k > 0 && condition == 0) condition = 1 + index % (std::size(kConditions) - 1);
        jobs.push_back({said, other, contrast, v, condition});
        // A sixth of the takes, the same ones in the quick set as in the
        // whole, spread evenly over voices and conditions.
        jobs.back().spreads = StableHash(jobs.back().Key()) % 6 == 0;
      }
    }
  };
  size_t index = 0;
  for (const Pair& pair : kPairs) {
    add(pair.said, pair.other, pair.contrast, index);
    add(pair.other, pair.said, pair.contrast, index++);
  }
  for (size_t i = 0; i < std::size(kEntries); ++i)
    add(kEntries[i], kEntries[(i + 7) % std::size(kEntries)], "", index++);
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

// A take of the spread measurement: the same speech changed in one way.
struct Variant {
  std::string name;  // "as said", "+0.5 s before", "-12 dB", ...
  std::vector<int16_t> samples;
  size_t framesBefore = 0;  // of silence or noise added before the speech
};

// The spoken take in its condition, then the same speech with more silence
// before and after (the condition's noise going on through it, as a room's
// would), then 12 dB quieter and louder. Each noisy take is brought to a
// level that leaves 12 dB of headroom, so that louder does not clip.
std::vector<Variant> SpreadVariants(const std::vector<int16_t>& spoken, const Condition& condition,
                                    const Noises& noises, const std::string& key) {
  auto leveled = [](std::vector<int16_t> take) {
    int peak = 1;
    for (int16_t s : take) peak = std::max(peak, std::abs(int{s}));
    return AtLevel(std::move(take), 20 * std::log10(8000.0 / peak));
  };
  std::vector<int16_t> clean = leveled(spoken);
  std::vector<int16_t> take = InCondition(clean, condition, noises, key);
  // The noise's own peaks count too, and the same gain for every length.
  int peak = 1;
  for (int16_t s : take) peak = std::max(peak, std::abs(int{s}));
  const double gain = 20 * std::log10(8000.0 / peak);
  std::vector<Variant> variants{{"as said", AtLevel(take, gain)}};
  for (auto [before, after] :
       {std::pair{0.1, 0.0}, {0.5, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    char name[48];
    std::snprintf(name, sizeof name, "+%.1f s before, +%.1f s after", before, after);
    std::vector<int16_t> longer = InCondition(WithSilence(clean, before, after), condition, noises,
                                              key, static_cast<size_t>(before * kRate));
    variants.push_back({name, AtLevel(longer, gain), static_cast<size_t>(before * 100)});
  }
  for (double db : {-12.0, 12.0})
    variants.push_back({(db < 0 ? "-" : "+") + std::to_string(int(std::abs(db))) + " dB",
                        AtLevel(variants.front().samples, db), 0});
  return variants;
}

// The most frames an edge of the sound span moves in the spread variants
// from where it is in the take as said; -1 where a variant finds no sound
// and the take as said does, or the other way round.
int SpanMoved(const std::vector<Variant>& variants) {
  std::optional<FrameSpan> baseSpan = SoundSpan(variants.front().samples);
  int most = 0;
  for (size_t i = 1; i < variants.size(); ++i) {
    std::optional<FrameSpan> span = SoundSpan(variants[i].samples);
    if (!span || !baseSpan) {
      if (span.has_value() != baseSpan.has_value()) return -1;
      continue;
    }
    auto moved = [&](size_t edge, size_t baseEdge) {
      return std::abs(static_cast<int>(edge - variants[i].framesBefore) -
                      static_cast<int>(baseEdge));
    };
    most = std::max({most, moved(span->first, baseSpan->first), moved(span->last, baseSpan->last)});
  }
  return most;
}

constexpr size_t kSilenceVariants = 5;

void Spreads(Engine& engine, const std::vector<int16_t>& spoken, const Job& job,
             const Noises& noises, Record& record) {
  std::vector<Variant> variants =
      SpreadVariants(spoken, kConditions[job.condition], noises, job.Key());
  int base = Decode(engine, variants.front().samples, job.said, false).score;
  for (size_t i = 1; i < variants.size(); ++i) {
    int spread = std::abs(Decode(engine, variants[i].samples, job.said, false).score - base);
    int& largest = i <= kSilenceVariants ? record.silenceSpread : record.levelSpread;
    largest = std::max(largest, spread);
  }
  record.spanMoved = std::max(0, SpanMoved(variants));
}

// Frames of the speech, as the clean take's sound span has it, outside the
// frames the decoders get of the take in its condition.
int SpeechCut(const std::vector<int16_t>& clean, const std::vector<int16_t>& take) {
  std::optional<FrameSpan> speech = SoundSpan(clean), sound = SoundSpan(take);
  if (!speech) return 0;
  if (!sound) return static_cast<int>(speech->last - speech->first + 1);
  const long first = static_cast<long>(sound->first) - static_cast<long>(kSoundMarginFrames);
  const long last = static_cast<long>(sound->last + kSoundMarginFrames);
  return static_cast<int>(std::max(0L, first - static_cast<long>(speech->first)) +
                          std::max(0L, static_cast<long>(speech->last) - last));
}

// `recognizer`: the language of the installed recognizer to judge with ("809"),
// the default one when empty.
bool LoadEngine(std::unique_ptr<Engine>& engine, const std::string& recognizer) {
  engine = std::make_unique<Engine>(InstalledEngineConfig(mediacore::FromUtf8(recognizer)));
  return !FAILED(engine->LoadGrammarDecoders()) && !FAILED(engine->LoadDictation());
}

Record DecodeJob(Engine& engine, const Job& job, const std::string& cache, const Noises& noises) {
  Record record;
  std::vector<int16_t> spoken = Cached(cache, job.Spoken());
  if (spoken.empty()) return record;
  std::vector<int16_t> take = InCondition(spoken, kConditions[job.condition], noises, job.Key());
  record.right = Decode(engine, take, job.said, false);
  record.wrong = Decode(engine, take, job.other, false);
  record.right1 = Decode(engine, take, job.said, true);
  record.wrong1 = Decode(engine, take, job.other, true);
  record.speechCut = SpeechCut(spoken, take);
  if (job.spreads) {
    // The same take after three others scores as it did first.
    record.historyFree = Decode(engine, take, job.said, false).score == record.right.score;
    Spreads(engine, spoken, job, noises, record);
  }
  record.done = true;
  return record;
}

// ---------------------------------------------------------------------------
// A worker's records travel to the coordinator as one tab-separated line
// each (no field holds a tab or a new line).

void Put(std::ostringstream& out, const Scored& s) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.4f", s.ratio);
  out << '\t' << s.score << '\t' << s.matched << '\t' << s.falseRecognition << '\t' << ratio << '\t'
      << s.text << '\t' << s.weakest << '\t' << s.phones << '\t' << s.contests;
}

std::string Line(size_t index, const Record& r) {
  std::ostringstream out;
  out << index;
  for (const Scored* s : {&r.right, &r.wrong, &r.right1, &r.wrong1}) Put(out, *s);
  out << '\t' << r.silenceSpread << '\t' << r.levelSpread << '\t' << r.historyFree << '\t'
      << r.speechCut << '\t' << r.spanMoved << '\n';
  return out.str();
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

constexpr size_t kScoredFields = 8;
constexpr size_t kLineFields = 1 + 4 * kScoredFields + 5;

Scored Got(const std::vector<std::string>& f, size_t at) {
  Scored s;
  s.score = std::atoi(f[at].c_str());
  s.matched = f[at + 1] == "1";
  s.falseRecognition = f[at + 2] == "1";
  s.ratio = std::atof(f[at + 3].c_str());
  s.text = f[at + 4];
  s.weakest = f[at + 5];
  s.phones = f[at + 6];
  s.contests = f[at + 7];
  return s;
}

// Fills the records named in a worker's output; the number read.
size_t ReadLines(const std::string& output, std::vector<Record>& records) {
  size_t count = 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = Fields(line);
    size_t index = static_cast<size_t>(std::strtoul(f[0].c_str(), nullptr, 10));
    if (f.size() != kLineFields || index >= records.size()) continue;
    Record& r = records[index];
    Scored* scored[] = {&r.right, &r.wrong, &r.right1, &r.wrong1};
    for (size_t k = 0; k < 4; ++k) *scored[k] = Got(f, 1 + k * kScoredFields);
    size_t at = 1 + 4 * kScoredFields;
    r.silenceSpread = std::atoi(f[at].c_str());
    r.levelSpread = std::atoi(f[at + 1].c_str());
    r.historyFree = f[at + 2] == "1";
    r.speechCut = std::atoi(f[at + 3].c_str());
    r.spanMoved = std::atoi(f[at + 4].c_str());
    r.done = true;
    ++count;
  }
  return count;
}

// A worker: decodes jobs [first, first + count) and prints their lines.
int DecodeChunk(const std::vector<Job>& jobs, size_t first, size_t count, const std::string& cache,
                const std::string& recognizer) {
  std::unique_ptr<Engine> engine;
  if (!LoadEngine(engine, recognizer)) return 1;
  Noises noises{PinkNoise(kRate * 5, 11), BabbleNoise(cache)};
  for (size_t i = first; i < std::min(jobs.size(), first + count); ++i) {
    Record record = DecodeJob(*engine, jobs[i], cache, noises);
    if (record.done) std::fputs(Line(i, record).c_str(), stdout);
  }
  return 0;
}

std::string ThisProgram() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("score_survey") : self.string();
}

// Runs worker processes over chunks of the set, `workers` at a time; false
// when one of them failed.
bool DecodeAll(const std::vector<Job>& jobs, size_t step, const std::string& cache,
               const std::string& recognizer, unsigned workers, std::vector<Record>& records) {
  // Chunks shrink as the set runs out (each a share of what is left), so that
  // the workers end close together without an engine loaded per take.
  constexpr size_t kSmallestChunk = 8;
  size_t next = 0;
  std::mutex sharing;
  auto take = [&](size_t& first, size_t& count) {
    std::lock_guard lock(sharing);
    first = next;
    count = std::min(jobs.size() - next,
                     std::max(kSmallestChunk, (jobs.size() - next) / (2 * size_t{workers})));
    next += count;
    return count > 0;
  };
  std::atomic<bool> failed{false};
  // The image this process runs, which stays the same build when the file is
  // rebuilt during a run.
  const std::string program = "/proc/" + std::to_string(getpid()) + "/exe";
  auto runChunks = [&] {
    for (size_t first = 0, count = 0; take(first, count);) {
      std::string output;
      mediacore::ProgramRun run;
      run.output = &output;
      std::vector<std::string> args{
          program, "--decode", std::to_string(first), std::to_string(count), "--cache",
          cache,   "--every",  std::to_string(step)};
      if (!recognizer.empty()) args.insert(args.end(), {"--recognizer", recognizer});
      bool ran = mediacore::RunProgram(args, run);
      std::lock_guard lock(sharing);
      size_t read = ReadLines(output, records);
      if (!ran || read != count) {
        std::fprintf(stderr, "score_survey: takes %zu..%zu: %zu decoded%s\n", first,
                     first + count - 1, read, ran ? "" : ", worker failed");
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) threads.emplace_back(runChunks);
  for (std::thread& thread : threads) thread.join();
  return !failed;
}

// ---------------------------------------------------------------------------
// The report.

double Quantile(std::vector<int> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * (values.size() - 1))];
}

// Probability that a right take scores above a wrong one (ties count half).
double Auc(const std::vector<int>& right, const std::vector<int>& wrong) {
  if (right.empty() || wrong.empty()) return NAN;
  std::vector<int> sorted = wrong;
  std::sort(sorted.begin(), sorted.end());
  double wins = 0;
  for (int r : right) {
    auto below = std::lower_bound(sorted.begin(), sorted.end(), r) - sorted.begin();
    auto ties = std::upper_bound(sorted.begin(), sorted.end(), r) - sorted.begin() - below;
    wins += static_cast<double>(below) + 0.5 * static_cast<double>(ties);
  }
  return wins / (static_cast<double>(right.size()) * static_cast<double>(wrong.size()));
}

double Percent(int part, int whole) { return whole ? 100.0 * part / whole : NAN; }

struct Taken {
  const Job* job;
  const Record* record;
};

// The figures of a group of takes.
struct Figures {
  int takes = 0, pairs = 0, words = 0, spreadTakes = 0;
  double rightP10 = NAN, rightMedian = NAN, wrongMedian = NAN, apart = NAN;
  double aucAll = NAN, aucPairs = NAN, aucWords = NAN;
  double rightMatched1 = NAN, falseMatchedPairs1 = NAN, falseMatchedWords1 = NAN;
  int silenceMax = 0, levelMax = 0;
  double silenceWithin3 = NAN, levelWithin3 = NAN;
  double speechCut = NAN;  // % of takes whose decoders miss frames of the speech
  double spanMoved = NAN;  // % of spread takes whose sound span moves by more than a frame
  int historyChanged = 0;
};

Figures Summarise(const std::vector<Taken>& group) {
  Figures f;
  std::vector<int> right, wrong, rightPairs, wrongPairs, rightWords, wrongWords;
  int apart = 0, right1 = 0, false1Pairs = 0, false1Words = 0, silence3 = 0, level3 = 0;
  int cut = 0, moved = 0;
  for (const auto& [job, r] : group) {
    right.push_back(r->right.score);
    wrong.push_back(r->wrong.score);
    (job->Pair() ? rightPairs : rightWords).push_back(r->right.score);
    (job->Pair() ? wrongPairs : wrongWords).push_back(r->wrong.score);
    if (job->Pair()) apart += r->right.score > r->wrong.score && r->wrong.score < 50;
    right1 += r->right1.matched;
    (job->Pair() ? false1Pairs : false1Words) += r->wrong1.matched;
    f.historyChanged += !r->historyFree;
    cut += r->speechCut > 0;
    if (job->spreads) {
      ++f.spreadTakes;
      f.silenceMax = std::max(f.silenceMax, r->silenceSpread);
      f.levelMax = std::max(f.levelMax, r->levelSpread);
      silence3 += r->silenceSpread <= 3;
      level3 += r->levelSpread <= 3;
      moved += r->spanMoved > 1;
    }
  }
  f.takes = static_cast<int>(group.size());
  f.pairs = static_cast<int>(rightPairs.size());
  f.words = static_cast<int>(rightWords.size());
  f.rightP10 = Quantile(right, 0.1);
  f.rightMedian = Quantile(right, 0.5);
  f.wrongMedian = Quantile(wrong, 0.5);
  f.apart = Percent(apart, f.pairs);
  f.aucAll = Auc(right, wrong);
  f.aucPairs = Auc(rightPairs, wrongPairs);
  f.aucWords = Auc(rightWords, wrongWords);
  f.rightMatched1 = Percent(right1, f.takes);
  f.falseMatchedPairs1 = Percent(false1Pairs, f.pairs);
  f.falseMatchedWords1 = Percent(false1Words, f.words);
  f.silenceWithin3 = Percent(silence3, f.spreadTakes);
  f.levelWithin3 = Percent(level3, f.spreadTakes);
  f.speechCut = Percent(cut, f.takes);
  f.spanMoved = Percent(moved, f.spreadTakes);
  return f;
}

struct Row {
  std::string source, condition;
  Figures figures;
};

// The columns of the table and of the summary file: a title for people, a
// key for programs.
struct Column {
  const char* title;
  const char* key;
};
const Column kColumns[] = {
    {"source", "source"},
    {"condition", "condition"},
    {"takes", "takes"},
    {"right p10", "right_p10"},
    {"right med", "right_median"},
    {"wrong med", "wrong_median"},
    {"pairs", "pairs"},
    {"apart %", "apart_pct"},
    {"AUC all", "auc_all"},
    {"AUC pairs", "auc_pairs"},
    {"AUC words", "auc_words"},
    {"d1 right %", "d1_right_pct"},
    {"d1 false pairs %", "d1_false_pairs_pct"},
    {"d1 false words %", "d1_false_words_pct"},
    {"spread takes", "spread_takes"},
    {"silence max", "silence_max"},
    {"silence <=3 %", "silence_within3_pct"},
    {"level max", "level_max"},
    {"level <=3 %", "level_within3_pct"},
    {"history changed", "history_changed"},
    {"speech cut %", "speech_cut_pct"},
    {"span moved %", "span_moved_pct"},
};

// A figure as shown: `none` where the group has no takes for it.
std::string Number(double value, int decimals, const char* none) {
  if (std::isnan(value)) return none;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::vector<std::string> Cells(const Row& row, const char* none) {
  const Figures& f = row.figures;
  auto n = [none](double value, int decimals) { return Number(value, decimals, none); };
  return {row.source,
          row.condition,
          std::to_string(f.takes),
          n(f.rightP10, 0),
          n(f.rightMedian, 0),
          n(f.wrongMedian, 0),
          std::to_string(f.pairs),
          n(f.apart, 1),
          n(f.aucAll, 3),
          n(f.aucPairs, 3),
          n(f.aucWords, 3),
          n(f.rightMatched1, 1),
          n(f.falseMatchedPairs1, 1),
          n(f.falseMatchedWords1, 1),
          std::to_string(f.spreadTakes),
          std::to_string(f.silenceMax),
          n(f.silenceWithin3, 1),
          std::to_string(f.levelMax),
          n(f.levelWithin3, 1),
          std::to_string(f.historyChanged),
          n(f.speechCut, 1),
          n(f.spanMoved, 1)};
}

// A Markdown table, so that it can be pasted into a note as it is.
void PrintTable(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> lines;
  lines.emplace_back();
  for (const Column& column : kColumns) lines.back().push_back(column.title);
  for (const Row& row : rows) lines.push_back(Cells(row, "-"));
  std::vector<size_t> widths(std::size(kColumns), 0);
  for (const auto& line : lines) {
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  auto print = [&](const std::vector<std::string>& line) {
    for (size_t c = 0; c < line.size(); ++c)
      std::printf(c < 2 ? "| %-*s " : "| %*s ", static_cast<int>(widths[c]), line[c].c_str());
    std::printf("|\n");
  };
  print(lines.front());
  for (size_t c = 0; c < widths.size(); ++c)
    std::printf("|%s%s", std::string(widths[c] + 1, '-').c_str(), c < 2 ? "-" : ":");
  std::printf("|\n");
  for (size_t i = 1; i < lines.size(); ++i) print(lines[i]);
}

bool WriteSummary(const char* path, const std::vector<Row>& rows) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  auto write = [file](const std::vector<std::string>& fields) {
    for (size_t c = 0; c < fields.size(); ++c)
      std::fprintf(file, "%s%s", c ? "\t" : "", fields[c].c_str());
    std::fprintf(file, "\n");
  };
  std::vector<std::string> keys;
  for (const Column& column : kColumns) keys.push_back(column.key);
  write(keys);
  for (const Row& row : rows) write(Cells(row, ""));
  return std::fclose(file) == 0;
}

// Rows per source and condition, then per voice and
// per contrast of the minimal pairs, in a fixed order.
std::vector<Row> Rows(const std::vector<Taken>& taken) {
  std::vector<Row> rows;
  auto add = [&](const std::string& source, const std::string& condition, auto&& keep) {
    std::vector<Taken> group;
    for (const Taken& t : taken) {
      if (keep(*t.job)) group.push_back(t);
    }
    if (!group.empty()) rows.push_back({source, condition, Summarise(group)});
  };
  for (Source from : {Source::Development, Source::HeldOut, Source::OtherSynthesiser}) {
    const char* source = kSourceNames[static_cast<int>(from)];
    auto fromSource = [from](const Job& j) { return kVoices[j.voice].source == from; };
    add(source, "all", fromSource);
    for (size_t c = 0; c < std::size(kConditions); ++c)
      add(source, kConditions[c].name,
          [&](const Job& j) { return fromSource(j) && j.condition == c; });
  }
  for (size_t v = 0; v < std::size(kVoices); ++v)
    add(std::string("voice"), kVoices[v].name, [v](const Job& j) { return j.voice == v; });
  std::vector<std::string> contrasts;
  for (const Pair& pair : kPairs) {
    if (std::find(contrasts.begin(), contrasts.end(), pair.contrast) == contrasts.end())
      contrasts.push_back(pair.contrast);
  }
  for (const std::string& contrast : contrasts)
    add(std::string("contrast"), contrast, [&](const Job& j) { return contrast == j.contrast; });
  return rows;
}

void PrintTakes(const char* path, const std::vector<Job>& jobs,
                const std::vector<Record>& records) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    const Record& r = records[i];
    if (!r.done) continue;
    std::fprintf(
        file, "%s\t%s\t%s\t%d\t%d\t%.3f\t%.3f\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%s\t%s\t%s\t%d\t%d\n",
        j.said.c_str(), kVoices[j.voice].name, kConditions[j.condition].name, j.Pair(),
        static_cast<int>(kVoices[j.voice].source), r.right.ratio, r.wrong.ratio, r.right.score,
        r.wrong.score, r.right.weakest.c_str(), r.wrong.weakest.c_str(), r.right1.matched,
        r.wrong1.matched, r.right1.text.c_str(), r.wrong1.text.c_str(), r.right.phones.c_str(),
        r.wrong.phones.c_str(), j.spreads ? r.silenceSpread : -1, j.spreads ? r.levelSpread : -1);
  }
  std::fclose(file);
}

// One line per phone of each take judged against its own prompt and against
// the other: the take, what was said, the prompt, whether that is what was
// said, then the phone, its word, frames and its log ratio against every
// competing phone ("IH=-1.234;..."), for training the phones' verdict.
void PrintContests(const char* path, const std::vector<Job>& jobs,
                   const std::vector<Record>& records) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    if (!records[i].done) continue;
    for (const auto& [prompt, scored] :
         {std::pair{&j.said, &records[i].right}, {&j.other, &records[i].wrong}}) {
      std::istringstream phones(scored->contests);
      for (std::string phone; std::getline(phones, phone, ',');) {
        std::replace(phone.begin(), phone.end(), ':', '\t');
        std::fprintf(file, "%zu\t%s\t%s\t%d\t%s\t%d\t%s\t%s\t%s\n", i, j.said.c_str(),
                     prompt->c_str(), prompt == &j.said, j.contrast,
                     static_cast<int>(kVoices[j.voice].source), kVoices[j.voice].name,
                     kConditions[j.condition].name, phone.c_str());
      }
    }
  }
  std::fclose(file);
}

// The no-speech takes: silence, a steady tone, noise alone.
void ReportNoSpeech(const std::string& recognizer) {
  std::unique_ptr<Engine> engine;
  if (!LoadEngine(engine, recognizer)) return;
  std::vector<int16_t> silence(kRate * 2, 0), tone(kRate * 2), noise(kRate * 2, 0);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.17));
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

// Prints the sound span, the score and the phones of one take in each of
// the spread measurement's variants.
void Show(const Utterance& said, const std::string& prompt, const std::string& cache,
          const std::string& recognizer) {
  std::unique_ptr<Engine> engine;
  if (!LoadEngine(engine, recognizer)) return;
  std::vector<int16_t> take;
  if (said.text == "tone") {
    take.assign(kRate * 2, 0);
    for (size_t i = 0; i < take.size(); ++i)
      take[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.17));
  } else if (FillCache(cache, {said}, 1) >= 0) {
    take = Cached(cache, said);
  }
  Noises noises{PinkNoise(kRate * 5, 11), BabbleNoise(cache)};
  const std::string key = said.text + "|" + said.voice + "|" + said.condition->name;
  for (const Variant& variant : SpreadVariants(take, *said.condition, noises, key)) {
    GrammarRules rules;
    ParseGrammarXml(kPromptGrammarXml, rules);
    DecodeRequest request;
    request.samples = variant.samples;
    request.useGrammar = true;
    BuildWordGraph(rules, {1}, {mediacore::FromUtf8(prompt)}, request.grammar);
    DecodeOutcome outcome = engine->Decode(request);
    std::optional<FrameSpan> span = SoundSpan(variant.samples);
    std::printf("%s said, %s prompted, %s: sound %ld..%ld of %zu frames", said.text.c_str(),
                prompt.c_str(), variant.name.c_str(), span ? long(span->first) : -1L,
                span ? long(span->last) : -1L, variant.samples.size() / 160);
    if (outcome.hypotheses.empty()) {
      std::printf(": no result\n");
      continue;
    }
    const Phrase& phrase = outcome.hypotheses.front().phrase;
    std::printf(": confidence %.3f (%.2f)\n", phrase.rule.engineConfidence,
                outcome.hypotheses.front().logRatioPerFrame);
    for (const PhoneScore& p : phrase.phones)
      std::printf("  %-3s heard %-3s word %u frames %3u+%-3u %6.2f %.2f\n", p.phone.c_str(),
                  p.heardAs.c_str(), p.word, p.startFrame, p.frameCount, p.logRatio, p.score);
  }
}

constexpr char kUsage[] =
    "score_survey [--quick | --every N] [--workers N] [--cache DIR] [--takes FILE]\n"
    "             [--summary FILE] [--contests FILE] [--recognizer LANGUAGE]\n"
    "score_survey --show SAID PROMPT VOICE [CONDITION] [--cache DIR] [--recognizer LANGUAGE]\n"
    "score_survey --spans [--quick | --every N] [--cache DIR]\n"
    "  --quick      every fourth entry, as --every 4\n"
    "  --workers N  decoding processes, 6 unless given (--threads is the same)\n"
    "  --cache DIR  the spoken takes, by default score-survey-takes beside the program\n"
    "  --takes F    one line per take, its silence and level spreads last (-1 where\n"
    "               not measured)\n"
    "  --contests F one line per phone of each take against its own prompt and the\n"
    "               other: its log ratio against every competing phone, which\n"
    "               train_verdict.py beside this program's source trains on\n"
    "  --summary F  the table as tab-separated values, which compare_survey.py beside\n"
    "               this program's source sets against another run's\n"
    "  --recognizer the installed recognizer of this language (\"809\": British\n"
    "               English) judges every voice, rather than the default one\n"
    "  --show       the sound span, score and phones of one take in each variant of\n"
    "               the spreads (more silence, other levels) in its condition\n"
    "  --spans      no decoding: each spread take whose sound span moves in its\n"
    "               variants (each variant's span, from where the speech starts),\n"
    "               then the share of them by source and condition\n"
    "The voices named flite-NAME are spoken by flite (scripts/install-deps survey).\n";

struct Options {
  size_t step = 1;  // every entry, or every fourth for a quick look
  unsigned workers = 6;
  std::string cache;
  const char* takesPath = nullptr;
  const char* contestsPath = nullptr;
  const char* summaryPath = nullptr;
  std::string recognizer;         // a language; empty for the default recognizer
  long first = -1, count = 0;     // a worker's chunk
  std::vector<const char*> show;  // SAID PROMPT VOICE [CONDITION]
  bool spans = false;
};

// Null for a word it does not know or an option without its value, so that a
// mistyped option never starts a survey of an hour.
std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto takes = [&](int values) { return i + values < argc; };
    if (std::strcmp(arg, "--quick") == 0) {
      o.step = 4;
    } else if (std::strcmp(arg, "--every") == 0 && takes(1)) {
      o.step = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    } else if ((std::strcmp(arg, "--workers") == 0 || std::strcmp(arg, "--threads") == 0) &&
               takes(1)) {
      o.workers = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(arg, "--cache") == 0 && takes(1)) {
      o.cache = argv[++i];
    } else if (std::strcmp(arg, "--takes") == 0 && takes(1)) {
      o.takesPath = argv[++i];
    } else if (std::strcmp(arg, "--contests") == 0 && takes(1)) {
      o.contestsPath = argv[++i];
    } else if (std::strcmp(arg, "--summary") == 0 && takes(1)) {
      o.summaryPath = argv[++i];
    } else if (std::strcmp(arg, "--recognizer") == 0 && takes(1)) {
      o.recognizer = argv[++i];
    } else if (std::strcmp(arg, "--decode") == 0 && takes(2)) {
      o.first = std::atol(argv[++i]);
      o.count = std::atol(argv[++i]);
    } else if (std::strcmp(arg, "--spans") == 0) {
      o.spans = true;
    } else if (std::strcmp(arg, "--show") == 0 && takes(3)) {
      while (o.show.size() < 4 && i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
        o.show.push_back(argv[++i]);
      if (o.show.size() < 3) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (o.cache.empty())
    o.cache = std::filesystem::path(ThisProgram()).parent_path().string() + "/score-survey-takes";
  return o;
}

std::vector<Utterance> AllUtterances(const std::vector<Job>& jobs) {
  std::vector<Utterance> all = BabbleUtterances();
  for (const Job& job : jobs) all.push_back(job.Spoken());
  return all;
}

// The sound spans alone (no decoding), fast to look at: each spread take
// whose span moves, then the share of them by source and condition.
int Spans(const Options& o) {
  std::vector<Job> jobs = Jobs(o.step);
  if (FillCache(o.cache, AllUtterances(jobs), o.workers) < 0) return 1;
  Noises noises{PinkNoise(kRate * 5, 11), BabbleNoise(o.cache)};
  std::map<std::pair<size_t, size_t>, std::pair<int, int>> moved;  // (source, condition)
  for (const Job& job : jobs) {
    if (!job.spreads) continue;
    std::vector<int16_t> spoken = Cached(o.cache, job.Spoken());
    if (spoken.empty()) continue;
    std::vector<Variant> variants =
        SpreadVariants(spoken, kConditions[job.condition], noises, job.Key());
    int most = SpanMoved(variants);
    auto& [takes, movedTakes] =
        moved[{static_cast<size_t>(kVoices[job.voice].source), job.condition}];
    ++takes;
    if (most == 0 || most == 1) continue;
    ++movedTakes;
    std::printf("%s\t%s\t%s\tmoved %d:", job.said.c_str(), kVoices[job.voice].name,
                kConditions[job.condition].name, most);
    for (const Variant& variant : variants) {
      std::optional<FrameSpan> span = SoundSpan(variant.samples);
      std::printf(" %ld..%ld", span ? long(span->first) - long(variant.framesBefore) : -1L,
                  span ? long(span->last) - long(variant.framesBefore) : -1L);
    }
    std::printf("\n");
  }
  for (const auto& [at, counts] : moved)
    std::printf("%-17s %-9s %3d spread takes, span moved %5.1f %%\n", kSourceNames[at.first],
                kConditions[at.second].name, counts.first,
                100.0 * counts.second / std::max(counts.first, 1));
  return 0;
}

int Survey(const Options& o) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::vector<Job> jobs = Jobs(o.step);
  int spoken = FillCache(o.cache, AllUtterances(jobs), o.workers);
  if (spoken < 0) return 1;
  const double speaking = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<Record> records(jobs.size());
  bool complete = DecodeAll(jobs, o.step, o.cache, o.recognizer, o.workers, records);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  if (o.takesPath != nullptr) PrintTakes(o.takesPath, jobs, records);
  if (o.contestsPath != nullptr) PrintContests(o.contestsPath, jobs, records);

  std::vector<Taken> taken;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (records[i].done) taken.push_back({&jobs[i], &records[i]});
  }
  std::vector<Row> rows = Rows(taken);
  std::printf("%zu of %zu takes decoded by %u workers; %d takes spoken into %s\n", taken.size(),
              jobs.size(), o.workers, spoken, o.cache.c_str());
  std::printf("wall time %.0f s (speaking %.0f s)\n\n", total, speaking);
  PrintTable(rows);
  std::printf("\n");
  if (o.summaryPath != nullptr && !WriteSummary(o.summaryPath, rows)) return 1;
  ReportNoSpeech(o.recognizer);
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s", kUsage);
    return 0;
  }
  std::optional<Options> parsed = Parse(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const Options& options = *parsed;
  if (InstalledEngineConfig(mediacore::FromUtf8(options.recognizer)).acousticModel.empty()) {
    std::fprintf(stderr, "score_survey: no installed recognizer%s%s\n",
                 options.recognizer.empty() ? "" : " of language ", options.recognizer.c_str());
    return 1;
  }
  if (!options.show.empty()) {
    const Condition* condition = &kConditions[0];
    for (const Condition& c : kConditions) {
      if (options.show.size() == 4 && std::strcmp(c.name, options.show[3]) == 0) condition = &c;
    }
    Show({options.show[0], options.show[2], condition}, options.show[1], options.cache,
         options.recognizer);
    return 0;
  }
  if (options.spans) return Spans(options);
  if (options.first >= 0)
    return DecodeChunk(Jobs(options.step), static_cast<size_t>(options.first),
                       static_cast<size_t>(options.count), options.cache, options.recognizer);
  return Survey(options);
}
