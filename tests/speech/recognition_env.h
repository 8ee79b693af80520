#pragma once
// One recognizer on the installed model for a whole test program, with a
// context, a command grammar whose rule 1 is the prompt, and dictation.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech/engine.h"
#include "speech/recognizer.h"
#include "takes.h"

namespace speech_test {

struct Recognition {
  std::vector<int> eventIds;                   // in queue order
  std::vector<int> payloadTypes;               // of each event
  std::shared_ptr<speech::RecoResult> result;  // of event 38 or 43
  int resultEvent = 0;                         // 38, 43, or 0 for none
};

enum class Grammars { Prompt, PromptAndDictation, Dictation, None };

class RecognitionRig {
 public:
  // The rig of the installed default recognizer, or of the first one whose
  // Language lists `language`; built once. Null when none can be built.
  static RecognitionRig* Get(const char16_t* language = nullptr);

  // Decodes 16-bit samples (interleaved when more than one channel) at
  // `rate` against `prompt` with the chosen grammars, and waits for the
  // context's notification.
  Recognition Recognize(const std::vector<int16_t>& samples, uint32_t rate,
                        const std::u16string& prompt, Grammars grammars, uint16_t channels = 1);
  Recognition Recognize(const Take& take, const std::u16string& prompt, Grammars grammars) {
    return Recognize(take.samples, take.rate, prompt, grammars);
  }
  const TempFolder& Folder() const { return folder_; }
  speech::Recognizer& Engine() { return *recognizer_; }
  speech::RecoContext& Context() { return *context_; }
  // Notifications delivered, and the thread of the last one.
  int Notifications() const { return notifications_; }
  std::thread::id NotifyThread() const { return notifyThread_; }

 private:
  bool Build(const char16_t* language);
  static void OnNotify(void* rig);

  TempFolder folder_;
  std::shared_ptr<speech::Recognizer> recognizer_;
  std::shared_ptr<speech::RecoContext> context_;
  std::shared_ptr<speech::RecoGrammar> command_;
  std::shared_ptr<speech::RecoGrammar> dictation_;
  int notifications_ = 0;
  std::thread::id notifyThread_;
};

// The engine configuration of the default recognizer among the descriptors
// in `folder`; empty when there is none.
speech::EngineConfig DefaultEngineConfig(const std::string& folder);

// The same for the recognizers the library itself would read when
// $AURALIS_RECOGNIZERS names them, else this source tree's; with a language,
// the first of them that lists it (empty when none does).
speech::EngineConfig InstalledEngineConfig(const std::u16string& language = {});

// The first alternate's text, or "" without result.
std::u16string BestText(const Recognition& recognition);
float BestConfidence(const Recognition& recognition);

}  // namespace speech_test
