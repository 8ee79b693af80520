// What reaches the synthesiser: only what the voice reads. A letter of another
// writing system made it switch voices in mid-text and read freed memory
// (AddressSanitizer: heap-use-after-free inside espeak_Synth, a crash at
// random without it).
#include "speech/voice/readable_text.h"

#include <gtest/gtest.h>

#include <string>

#include "speech/voice/engine.h"

namespace {

using namespace speech;
using mediacore::S_OK;

TEST(ReadableText, WhatEachVoiceKeeps) {
  struct Case {
    const char* voice;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"gmw/en-US", "hello [[h@'loU]] world.", "hello [[h@'loU]] world."},
      {"gmw/en-US", "na\u00efve caf\u00e9, \u201cq\u201d \u20ac5",
       "na\u00efve caf\u00e9, \u201cq\u201d \u20ac5"},
      // One space per code point, whatever its length in UTF-8.
      {"gmw/en-US", "a\u0ba1b", "a b"},
      {"gmw/en-US+f3", "\u0ba1\u0bbe", "  "},
      {"dra/ta", "a\u0ba1\u0bbe", "a\u0ba1\u0bbe"},
      {"gmw/en-US", "\u1100\u0d15\u0c95\u0a95\u0d9a\u1000\u03b1\u0431", "        "},
      {"zle/ru", "\u0431\u03b1", "\u0431 "},
      {"grk/el", "\u03b1\u0431", "\u03b1 "},
      {"sit/cmn", "\u4e2d a", "\u4e2d a"},
      {"sit/cmn-Latn-pinyin", "\u4e2d a", "  a"},
      {"jpx/ja", "\u3042\u4e2d", "\u3042\u4e2d"},
      // Controls, format characters, private use, noncharacters, emoji.
      {"gmw/en-US", "\x01x\x7f\u0085\u200e\u202e\ue000\uf8ff\ufdd0\uffff\U0001F600\U0010FFFD",
       " x          "},
      // An unpaired surrogate as UTF-8 carries it, and bytes that are no UTF-8.
      {"gmw/en-US", "a\xed\xa0\x80z\xff", "a z "},
      {"", "ok\u0ba1", "ok "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadableByVoice(c.text, c.voice), c.expected) << c.voice << ": " << c.text;
  }
}

class Silence : public EngineSink {
 public:
  bool OnAudio(const int16_t*, size_t count) override {
    samples += count;
    return true;
  }
  void OnEvent(const EngineEvent&) override {}
  size_t samples = 0;
};

// A letter of each writing system the synthesiser switches voices for, the
// combinations the API-sequence test first crashed on, and the rest of what
// a host may pass: each voice says the word around them, and nothing reads
// freed memory (the sanitizer build sees it if anything does).
TEST(Engine, EveryVoiceTakesLettersOfEveryScript) {
  const std::string text =
      "one \u0ba1 \u0a95 \u0c95 \u0d15 \u0d9a \u1000 \u1100 \u03b1 \u0431 \u0915 "
      "\ue2b2\ue9d3\ua8e5 \uf8ff\uf8ff\ua8e0 \u0627 \u05d0 \u10d0 \u0531 \u4e2d \uac00 "
      "\u0e01 \u1200 \u13a0 \x01\ufffe two";
  int voices = 0;
  for (const EngineVoice& voice : ListEngineVoices()) {
    if (voice.identifier.substr(0, 3) == "mb/") continue;
    ++voices;
    Silence sink;
    EXPECT_EQ(EngineSpeak(text, {voice.identifier, 450, 100}, sink), S_OK) << voice.identifier;
    EXPECT_GT(sink.samples, 0u) << voice.identifier;
  }
  EXPECT_GE(voices, 2);
}

}  // namespace

namespace {

// Burmese letters and spaces on which the Burmese voice's rules overflow a
// buffer of the synthesiser and abort the process: that voice is refused
// under every name, and the text is not spoken.
TEST(Engine, TheBurmeseVoiceIsNeitherListedNorSpokenWith) {
  const std::string burmese =
      "\u1038 \u100c\u103e \u100f\u1019 \u103d\u1011\u1001\u1015 \u1018\u1022 \u101d "
      "\u1012\u1028\u1004\u100d \u1008\u1010 \u1002\u1004 \u102f\u100a\u101e \u102f\u1006 "
      "\u1009 \u103f\u1010\u102c\u1017 \u101c \u101e\u1031 \u1038\u1032 \u1022\u1013 "
      "\u1009\u1001\u103c\u100e\u102f\u1007\u1034\u1025\u103c\u1007";
  for (const char* name : {"sit/my", "my", "sit/my+f3", "Myanmar (Burmese)"}) {
    Silence sink;
    EXPECT_EQ(EngineSpeak(burmese, {name, 175, 100}, sink), mediacore::E_FAIL) << name;
    EXPECT_FALSE(EngineHasVoice(name)) << name;
  }
  for (const EngineVoice& voice : ListEngineVoices()) EXPECT_NE(voice.identifier, "sit/my");
  // Shan, written in the same script, is not affected.
  Silence shan;
  EXPECT_EQ(EngineSpeak(burmese, {"tai/shn", 175, 100}, shan), S_OK);
  EXPECT_GT(shan.samples, 0u);
}

}  // namespace
