#pragma once
// A recognition result whose phrase, alternates and texts a test controls.
#include <memory>
#include <string>
#include <vector>

#include "speech/recognizer.h"

namespace recognizer_test {

struct FakeAltSpec {
  std::u16string text;
  float confidence = 0.0f;
  mediacore::HRESULT textResult = mediacore::S_OK;  // S_FALSE: not full success
  bool phraseReadable = true;
};

inline speech::Phrase PhraseWith(float confidence) {
  speech::Phrase phrase;
  phrase.rule.id = 1;
  phrase.rule.countOfElements = 1;
  phrase.rule.engineConfidence = confidence;
  return phrase;
}

// The phrase and text of an alternate or a result, as its description says.
template <typename Shape>
mediacore::HRESULT ReadFakePhrase(const Shape& shape, speech::Phrase& phrase) {
  if (!shape.phraseReadable) return mediacore::E_FAIL;
  phrase = PhraseWith(shape.confidence);
  return mediacore::S_OK;
}
template <typename Shape>
mediacore::HRESULT ReadFakeText(const Shape& shape, std::u16string& text) {
  text = mediacore::SUCCEEDED(shape.textResult) ? shape.text : u"";
  return shape.textResult;
}

class FakeAlt final : public speech::PhraseAlt {
 public:
  explicit FakeAlt(FakeAltSpec shape) : spec_(std::move(shape)) {}
  mediacore::HRESULT GetPhrase(speech::Phrase& phrase) const override {
    return ReadFakePhrase(spec_, phrase);
  }
  mediacore::HRESULT GetText(uint32_t, uint32_t, bool, std::u16string& text) const override {
    return ReadFakeText(spec_, text);
  }

 private:
  FakeAltSpec spec_;
};

struct FakeResultSpec {
  bool phraseReadable = true;
  float confidence = 0.0f;  // of the result's own phrase
  bool alternatesAvailable = true;
  std::vector<FakeAltSpec> alternates;
  std::u16string text;  // the result's own text
  mediacore::HRESULT textResult = mediacore::S_OK;
};

class FakeResult final : public speech::RecoResult {
 public:
  explicit FakeResult(FakeResultSpec shape) : spec_(std::move(shape)) {}
  mediacore::HRESULT GetPhrase(speech::Phrase& phrase) const override {
    return ReadFakePhrase(spec_, phrase);
  }
  mediacore::HRESULT GetAlternates(
      uint32_t, uint32_t, uint32_t maxAlternates,
      std::vector<std::shared_ptr<speech::PhraseAlt>>& alternates) const override {
    alternates.clear();
    if (!spec_.alternatesAvailable) return mediacore::E_FAIL;
    for (const FakeAltSpec& alt : spec_.alternates) {
      if (alternates.size() < maxAlternates) alternates.push_back(std::make_shared<FakeAlt>(alt));
    }
    return mediacore::S_OK;
  }
  mediacore::HRESULT GetText(uint32_t, uint32_t, bool, std::u16string& text) const override {
    return ReadFakeText(spec_, text);
  }

 private:
  FakeResultSpec spec_;
};

inline std::shared_ptr<speech::RecoResult> MakeResult(FakeResultSpec shape) {
  return std::make_shared<FakeResult>(std::move(shape));
}

}  // namespace recognizer_test
