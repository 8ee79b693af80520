#pragma once
// The model recording: from a prepared model file of the language's audio
// folder, or spoken by the voice into a wave file while its phoneme events
// are collected, then written into the model's ASF file. Host thread.
#include <string>

#include "mediacore/session/media_session.h"
#include "vocalis/api/voice_binding.h"

namespace vocalis {

// Base of the current voice's language data: dataFolder + "langs/" + folder.
std::u16string LanguageBase(const VoiceBinding& binding);

// Looks for "<name>.pro" in the audio folder (A-Z in any case, an exact
// match first) and reads its timeline into `binding`; a name that would
// leave the folder finds nothing.
bool FindPreparedModel(VoiceBinding& binding, const char16_t* text,
                       char16_t (&path)[mediacore::kMaxPath]);
bool ReadOutputFormat(VoiceBinding& binding);
bool SpeakToModelFile(VoiceBinding& binding, const char16_t* text);
bool ConvertModelToWma(mediacore::MediaSession& session);

// Synthesises `text` (a transcription between slashes as pronunciation
// markup) into the model files; on success the session's file name is the
// model's ASF file, otherwise it stays empty.
void SynthesiseModel(const std::u16string& text);
// The play window of the timeline over the loaded model.
void SetModelPlayWindow(const mediacore::MediaSession& session);

}  // namespace vocalis
