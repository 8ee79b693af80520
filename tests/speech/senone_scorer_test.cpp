// The senone scorer against the decoder library's own scoring of every
// senone: the same stream of scores, byte for byte, on every vector unit the
// machine has, whatever was scored before.
#include "speech/senone_scorer.h"

#include <fe.h>
#include <fsg_model.h>
#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recognition_env.h"
#include "speech/engine.h"
#include "speech/resample.h"
#include "speech/tokens.h"
#include "takes.h"

extern "C" int acmod_set_senfh(acmod_s* acmod, FILE* senfh);

namespace {

using namespace speech;
using namespace speech_test;

std::string AcousticModel() {
  return DefaultEngineConfig(ENGINE_SOURCE_DIR "/data/recognizers").acousticModel;
}

// A few words, for a search of them.
constexpr std::pair<const char*, const char*> kWords[] = {
    {"ah", "AH"}, {"see", "S IY"}, {"two", "T UW"}, {"man", "M AE N"}, {"road", "R OW D"}};

// A decoder as the engine's grammar decoder is set up, with a loop of a few
// words to search; or, given the files of an n-gram model of them, as its
// dictation decoder is.
struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;

  // With `all`, it scores every senone of every frame; otherwise only those
  // its search needs.
  explicit Decoder(const std::string& model, bool all = true,
                   std::pair<std::string, std::string> ngram = {}) {
    err_set_logfp(nullptr);  // the library's log, as the engine keeps it
    const auto& [languageModel, dictionary] = ngram;
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), "-cmn", "batch",
                         "-remove_noise", "no", "-remove_silence", "no", "-dict",
                         dictionary.empty() ? "/dev/null" : dictionary.c_str(), "-compallsen",
                         all ? "yes" : "no", nullptr);
    if (config != nullptr && !languageModel.empty())
      cmd_ln_set_str_r(config, "-lm", languageModel.c_str());
    if (config != nullptr) ps = ps_init(config);
    if (ps != nullptr && languageModel.empty()) {
      fsg_model_t* fsg = fsg_model_init("one", ps_get_logmath(ps), 1.0f, 2);
      fsg->start_state = 0;
      fsg->final_state = 1;
      for (auto [word, phones] : kWords) {
        ps_add_word(ps, word, phones, FALSE);
        fsg_model_trans_add(fsg, 0, 1, 0, fsg_model_word_add(fsg, word));
      }
      fsg_model_null_trans_add(fsg, 1, 0, 0);
      ps_set_fsg(ps, "one", fsg);
      ps_set_search(ps, "one");
      fsg_model_free(fsg);
    }
  }
  ~Decoder() {
    if (ps != nullptr) ps_free(ps);
    if (config != nullptr) cmd_ln_free_r(config);
  }
};

// The files of a unigram model of the few words: its model and dictionary.
std::pair<std::string, std::string> UnigramModel(const TempFolder& folder) {
  std::string model = "\\data\\\nngram 1=7\n\n\\1-grams:\n-0.8 </s>\n-99 <s> 0\n";
  std::string dictionary;
  for (auto [word, phones] : kWords) {
    model += std::string("-0.8 ") + word + " 0\n";
    dictionary += std::string(word) + " " + phones + "\n";
  }
  model += "\n\\end\\\n";
  return {folder.Write("words.lm", model), folder.Write("words.dict", dictionary)};
}

// What the library writes while it scores the take itself.
std::string LibraryScores(Decoder& decoder, const std::vector<int16_t>& samples) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  acmod_set_senfh(AcousticModelOf(decoder.ps), stream);
  ps_start_utt(decoder.ps);
  ps_process_raw(decoder.ps, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(decoder.ps);
  acmod_set_senfh(AcousticModelOf(decoder.ps), nullptr);  // closes the stream
  std::string scores(bytes, size);
  std::free(bytes);
  return scores;
}

// The take's cepstra from a front end of the decoder's configuration.
std::string ScorerScores(SenoneScorer& scorer, Decoder& decoder,
                         const std::vector<int16_t>& samples, SenoneScorer::Take* take = nullptr) {
  fe_t* fe = fe_init_auto_r(decoder.config);
  size_t left = samples.size();
  int32 frames = 0;
  fe_start_utt(fe);
  fe_process_frames(fe, nullptr, &left, nullptr, &frames, nullptr);
  auto** rows =
      static_cast<mfcc_t**>(ckd_calloc_2d(frames + 1, fe_get_output_size(fe), sizeof(mfcc_t)));
  fe_start_utt(fe);
  const int16* data = samples.data();
  fe_process_frames(fe, &data, &left, rows, &frames, nullptr);
  int32 tail = 0;
  fe_end_utt(fe, rows[frames], &tail);
  std::string scores;
  bool scored = scorer.Score(
      rows, frames + tail,
      [&](const char* bytes, size_t count) {
        scores.append(bytes, count);
        return true;
      },
      take);
  ckd_free_2d(rows);
  fe_free(fe);
  return scored ? scores : std::string();
}

std::vector<std::vector<int16_t>> Takes(const TempFolder& folder) {
  std::vector<std::vector<int16_t>> takes;
  for (const SpokenText& said : {SpokenText{"where is the station please", "en-us", 160, 0},
                                 SpokenText{"thank you very much", "en-gb+f3", 140, 10},
                                 SpokenText{"seven", "en-us+m3", 220, 0}}) {
    Take take = SpeakTake(said, folder);
    if (said.snrDb > 0) AddNoise(take.samples, said.snrDb);
    takes.push_back(Resample(take.samples, take.rate, 16000));
  }
  return takes;
}

TEST(SenoneScorer, ScoresEveryFrameAsTheLibraryDoes) {
  std::string model = AcousticModel();
  ASSERT_FALSE(model.empty()) << "no recognizer on the installed model";
  TempFolder folder;
  std::vector<std::vector<int16_t>> takes = Takes(folder);
  for (const auto& samples : takes) ASSERT_GT(samples.size(), 8000u);
  // The library's scores of each take by a decoder that has scored nothing
  // before it.
  std::vector<std::string> expected;
  for (const auto& samples : takes) {
    Decoder fresh(model);
    ASSERT_NE(fresh.ps, nullptr);
    expected.push_back(LibraryScores(fresh, samples));
    ASSERT_GT(expected.back().size(), 100000u);
  }
  Decoder decoder(model);
  ASSERT_NE(decoder.ps, nullptr);
  for (auto units :
       {SenoneScorer::Units::Widest, SenoneScorer::Units::Avx2, SenoneScorer::Units::Portable}) {
    auto scorer = SenoneScorer::Of(decoder.ps, AcousticModelOf(decoder.ps), units);
    if (units == SenoneScorer::Units::Avx2 && scorer == nullptr) continue;  // not on this machine
    ASSERT_NE(scorer, nullptr);
    // Each take twice, after the others: nothing carries over.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < takes.size(); ++i) {
        EXPECT_TRUE(ScorerScores(*scorer, decoder, takes[i]) == expected[i])
            << "take " << i << " round " << round << " on " << scorer->Unit();
      }
    }
  }
}

// A decoder that scores only the senones its search needs, its model taken
// over, scores them as one left to the library does: take after take, the
// frames it keeps between them included.
TEST(SenoneScorer, TakesOverTheActiveSenonesOfAnotherDecoder) {
  std::string model = AcousticModel();
  ASSERT_FALSE(model.empty()) << "no recognizer on the installed model";
  TempFolder folder;
  std::vector<std::vector<int16_t>> takes = Takes(folder);
  Decoder grammar(model), library(model, false), taken(model, false);
  ASSERT_TRUE(grammar.ps != nullptr && library.ps != nullptr && taken.ps != nullptr);
  auto scorer = SenoneScorer::Of(grammar.ps, AcousticModelOf(grammar.ps));
  ASSERT_NE(scorer, nullptr);
  auto takeover = scorer->TakeOver(AcousticModelOf(taken.ps));
  ASSERT_NE(takeover, nullptr);
  for (size_t i = 0; i < takes.size(); ++i) {
    std::string expected = LibraryScores(library, takes[i]);
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_TRUE(LibraryScores(taken, takes[i]) == expected) << "take " << i;
  }
}

// A decoder of the same model that follows a take the scorer scored scores
// every frame as the library does: taking most of them from the take where
// its search calls on every codebook (as dictation's lookahead of all phones
// does), none where it does not or follows another take.
TEST(SenoneScorer, AFollowerScoresAsTheLibraryDoes) {
  std::string model = AcousticModel();
  ASSERT_FALSE(model.empty()) << "no recognizer on the installed model";
  TempFolder folder;
  std::vector<std::vector<int16_t>> takes = Takes(folder);
  Decoder grammar(model);
  auto scorer = SenoneScorer::Of(grammar.ps, AcousticModelOf(grammar.ps));
  ASSERT_NE(scorer, nullptr);
  struct Case {
    const char* name;
    bool ngram;
    bool sameTake;
    bool followsMost;
  };
  for (const Case& c :
       {Case{"n-gram", true, true, true}, Case{"n-gram, another take", true, false, false},
        Case{"grammar of its senones", false, true, false}}) {
    auto search = c.ngram ? UnigramModel(folder) : std::pair<std::string, std::string>();
    Decoder library(model, false, search), follower(model, false, search);
    ASSERT_TRUE(library.ps != nullptr && follower.ps != nullptr) << c.name;
    auto takeover = scorer->TakeOver(AcousticModelOf(follower.ps));
    ASSERT_NE(takeover, nullptr);
    for (size_t i = 0; i < takes.size(); ++i) {
      SenoneScorer::Take scored;
      std::string stream =
          ScorerScores(*scorer, grammar, takes[c.sameTake ? i : (i + 1) % takes.size()], &scored);
      scored.SetStream(stream);
      std::string expected = LibraryScores(library, takes[i]);
      ASSERT_GT(expected.size(), 10000u);
      takeover->Follow(&scored);
      EXPECT_TRUE(LibraryScores(follower, takes[i]) == expected) << c.name << ", take " << i;
      int32_t frames = static_cast<int32_t>(takes[i].size() / 160);
      if (c.followsMost) {
        EXPECT_GT(takeover->FramesFollowed(), frames * 9 / 10) << c.name << ", take " << i;
      } else {
        EXPECT_EQ(takeover->FramesFollowed(), 0) << c.name << ", take " << i;
      }
      takeover->Follow(nullptr);
    }
  }
}

}  // namespace
