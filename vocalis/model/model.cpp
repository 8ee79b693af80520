/*
 * Obtains the model recording that the session later plays, together with the phoneme timeline
 * that says which sound is heard when. FindPreparedModel takes both from a ready file.
 * SynthesiseModel makes them instead: the voice speaks into the wave file at modelWavPath while
 * CollectTimeline gathers its phoneme events, and ConvertModelToWma then encodes that file to
 * modelWmaPath. The timeline is left in the binding and the synthesised file's name in
 * modelSession. SetModelPlayWindow comes last, because it needs the loaded session's duration.
 */
#include "vocalis/model/model.h"

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/image/image_export.h"
#include "mediacore/platform/asf/asf_reader.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/capture/capture.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/graph/file_source.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/session/playback.h"
#include "mediacore/session/session_ops.h"
#include "speech/language.h"
#include "vocalis/api/state.h"
#include "vocalis/model/audio_files.h"
#include "vocalis/model/timeline.h"

namespace vocalis {
namespace {

using mediacore::FAILED;
using mediacore::HRESULT;
using mediacore::S_OK;

constexpr uint64_t kKeepEveryEvent = 0xEFFFFFFFFFFFFFFFull;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Once the file is open, the reader is closed whether or not the attribute could be read.
bool ReadDescription(const char16_t* path, std::u16string& description) {
  mediacore::AsfReader reader;
  if (FAILED(reader.Open(path))) return false;
  HRESULT hr = reader.GetAttributeByName(0, u"Description", description);
  reader.Close();
  return !FAILED(hr);
}

// Collects one recording's phoneme events into the timeline, waiting on the
// voice's event object until its input stream has ended. Events of other
// streams are passed over: a phoneme the voice still speaks from a step
// would otherwise end the collection or fill the timeline.
void CollectTimeline(VoiceBinding& binding, uint32_t stream) {
  speech::Voice& voice = *binding.voice;
  bool ended = false;
  while (!ended) {
    voice.WaitForNotifyEvent(kInfinite);
    speech::VoiceEvent event;
    uint32_t fetched = 0;
    // One wake-up may stand for several queued events, so the queue is emptied before the next
    // wait, even after the end event has been seen.
    while (voice.GetEvents(1, &event, &fetched) == S_OK && fetched == 1) {
      if (event.streamNumber != stream) continue;
      if (event.eventId == speech::SPEI_START_INPUT_STREAM) {
        // The old timeline is dropped only when the new stream starts. If Speak fails before that,
        // the old entries remain, and the count alone tells that nothing was collected.
        binding.timeline.clear();
        binding.timelineCount = 0;
      } else if (event.eventId == speech::SPEI_END_INPUT_STREAM) {
        binding.timelineCount = static_cast<int32_t>(binding.timeline.size());
        ended = true;
      } else if (event.eventId == speech::SPEI_PHONEME) {
        // The duration is in bits 16-31 of wParam: 0x00500000 gives 0x50, that is 80 ms.
        uint32_t duration = static_cast<uint32_t>(event.wParam >> 16) & 0xFFFF;
        uint16_t id = static_cast<uint16_t>(event.lParam & 0xFFFF);
        AppendPhonemeEvent(binding.timeline, duration, id);
      }
    }
  }
  // The voice must be done with the stream before the caller restores the output and closes the
  // file.
  voice.WaitUntilDone(kInfinite);
}

void DropQueuedEvents(speech::Voice& voice) {
  speech::VoiceEvent event;
  uint32_t fetched = 0;
  while (voice.GetEvents(1, &event, &fetched) == S_OK && fetched == 1) {
  }
}

// S_FALSE means the state change is still under way; GetState then blocks until it completes or
// kStateWaitMs has passed.
void WaitIfInProgress(mediacore::MediaControl& control, HRESULT hr) {
  if (hr == mediacore::S_FALSE) {
    mediacore::FilterState state;
    control.GetState(mediacore::kStateWaitMs, &state);
  }
}

// Runs the conversion graph to its end; true when the final stop fully succeeded.
bool RunToCompletion(mediacore::MediaSession& session) {
  mediacore::MediaControl& control = *session.mediaControl;
  HRESULT hr = control.Run();
  if (FAILED(hr)) return false;
  WaitIfInProgress(control, hr);
  int32_t code = 0;
  hr = session.mediaEvent->WaitForCompletion(kInfinite, &code);
  // The wait also succeeds when the graph ends through an error or an abort, so the event code has
  // to be checked as well.
  if (FAILED(hr) || code != mediacore::EC_COMPLETE) {
    control.Stop();
    return false;
  }
  hr = control.Stop();
  WaitIfInProgress(control, hr);
  return hr == S_OK;
}

bool BuildConversion(mediacore::MediaSession& session,
                     std::shared_ptr<mediacore::BaseFilter>& writer) {
  if (FAILED(mediacore::CreateGraph(session))) return false;
  if (FAILED(session.captureBuilder->SetFiltergraph(session.graphBuilder))) return false;
  if (FAILED(session.captureBuilder->SetOutputFileName(mediacore::OutputSubtype::Asf, modelWmaPath,
                                                       &writer))) {
    return false;
  }
  // The profile is made from the session, whose format fields SynthesiseModel has filled from the
  // voice's output format. A writer without this interface keeps the profile it has.
  if (auto config = mediacore::QueryConfigAsfWriter(writer)) {
    std::shared_ptr<mediacore::WMProfile> profile;
    if (FAILED(mediacore::CreateEncodingProfile(session, profile))) return false;
    if (FAILED(config->ConfigureFilterUsingProfile(*profile))) return false;
  }
  // The wave file's source is joined to the writer directly, so no
  // renderer (and no sound) can take part in the conversion.
  std::shared_ptr<mediacore::BaseFilter> source;
  if (FAILED(mediacore::CreateFileSource(modelWavPath, &source))) return false;
  if (FAILED(session.graphBuilder->AddFilter(source, u"Model Source"))) return false;
  return !FAILED(session.graphBuilder->ConnectDirect(source, writer));
}

}  // namespace

void SetModelPlayWindow(const mediacore::MediaSession& session) {
  // FreeTimeline keeps the count, so count and vector can disagree; the smaller one bounds the
  // entries that are read.
  WindowMs window =
      PlayWindowOf(voiceBinding.timeline.data(),
                   std::min<int32_t>(voiceBinding.timelineCount,
                                     static_cast<int32_t>(voiceBinding.timeline.size())),
                   session.durationMs);
  playWindow.windowStartMs = window.start;
  playWindow.windowEndMs = window.end;
}

void SynthesiseModel(const std::u16string& text) {
  std::u16string spoken = SpokenText(TrimmedText(text));
  // Without a voice this leaves outputFormat as it was; the missing voice is reported below.
  ReadOutputFormat(voiceBinding);
  modelSession.sampleRate = voiceBinding.outputFormat.samplesPerSec;
  modelSession.channels = voiceBinding.outputFormat.channels;
  modelSession.bitsPerSample = voiceBinding.outputFormat.bitsPerSample;
  const std::string said = mediacore::ToUtf8(text);
  if (!voiceBinding.voice) {
    mediacore::LogFailure("ttsRecord", said, "no voice (ttsInit first)");
    return;
  }
  // Blank text ends here, and so does a transcription whose markup is too long.
  if (spoken.empty()) {
    mediacore::LogFailure("ttsRecord", said, "nothing to speak");
    return;
  }
  if (!SpeakToModelFile(voiceBinding, spoken.c_str())) {
    mediacore::LogFailure("ttsRecord", said,
                          "the voice gave no timeline into " + mediacore::ToUtf8(modelWavPath));
    return;
  }
  if (!ConvertModelToWma(modelSession)) {
    mediacore::LogFailure("ttsRecord", mediacore::ToUtf8(modelWmaPath),
                          "the model cannot be encoded");
    return;
  }
  mediacore::CopyText(modelSession.fileName, modelWmaPath);
}

std::u16string LanguageBase(const VoiceBinding& binding) {
  char16_t folder[kMaxPath] = {};
  if (binding.voiceLanguage[0] != 0) speech::LanguageFolderName(binding.voiceLanguage, folder);
  return std::u16string(dataFolder) + u"langs/" + folder;
}

bool FindPreparedModel(VoiceBinding& binding, const char16_t* text,
                       char16_t (&path)[mediacore::kMaxPath]) {
  path[0] = 0;
  std::u16string name = PreparedModelName(text);
  if (!IsPlainFileName(name)) return false;
  std::u16string candidate = FindAudioFile(LanguageBase(binding) + u"/audio", name + u".pro");
  // A path that would not fit the caller's buffer with its terminator counts as not found, rather
  // than being cut to another name.
  if (candidate.empty() || candidate.size() >= kMaxPath) return false;
  std::u16string description;
  if (!ReadDescription(candidate.c_str(), description)) return false;
  binding.timelineCount = 0;
  binding.timeline = ParseTimelineText(description);
  binding.timelineCount = static_cast<int32_t>(binding.timeline.size());
  // A Description without one complete pair makes the file unusable. The binding's timeline has
  // been replaced by then, but path is still empty.
  if (binding.timelineCount == 0) return false;
  mediacore::CopyText(path, candidate.c_str());
  return true;
}

bool ReadOutputFormat(VoiceBinding& binding) {
  if (!binding.voice) return false;
  std::shared_ptr<speech::VoiceStream> stream;
  mediacore::WaveFormat format;
  bool have = !FAILED(binding.voice->GetOutputStream(stream)) && stream &&
              !FAILED(stream->GetFormat(&format));
  if (have && format.formatTag == mediacore::kWaveFormatPcm) format.extraSize = 0;
  // A format with a zero in one of these fields is unusable, so 16 kHz mono 16-bit PCM takes its
  // place: 2 bytes a frame, 32000 bytes a second. The result true means that there is a voice, not
  // that its own format was read.
  if (have && format.avgBytesPerSec != 0 && format.blockAlign != 0 && format.channels != 0) {
    binding.outputFormat = format;
  } else {
    binding.outputFormat = mediacore::MakePcmWaveFormat(16000, 1, 16);
  }
  return true;
}

bool SpeakToModelFile(VoiceBinding& binding, const char16_t* text) {
  if (!binding.voice || !text) return false;
  speech::Voice& voice = *binding.voice;
  DropQueuedEvents(voice);
  std::shared_ptr<speech::VoiceStream> previous;
  voice.GetOutputStream(previous);
  std::shared_ptr<speech::WaveFileStream> file;
  std::shared_ptr<speech::FormatStream> stream;
  uint32_t streamNumber = 0;
  if (!FAILED(speech::WaveFileStream::Create(modelWavPath, binding.outputFormat, kKeepEveryEvent,
                                             file))) {
    // OnVoiceEvent empties the same queue and would take the phoneme events, so the callback gives
    // way to the event object that CollectTimeline waits on.
    voice.SetNotifySink(nullptr);
    voice.SetNotifyWin32Event();
    // Collection starts only after Speak has accepted the text; otherwise its unlimited wait would
    // have no stream to end it.
    if (!FAILED(speech::FormatStream::Create(file, binding.outputFormat, stream)) &&
        !FAILED(voice.SetOutput(stream, false)) &&
        !FAILED(voice.Speak(text, speech::SPF_ASYNC, &streamNumber))) {
      CollectTimeline(binding, streamNumber);
    }
  }
  // Output and callback are put back on the failure paths too, and the voice leaves the file
  // stream before that is closed.
  voice.SetOutput(previous, false);
  bool registered = !FAILED(voice.SetNotifyCallbackFunction(&OnVoiceEvent, &binding));
  stream.reset();
  if (file) file->Close();
  file.reset();
  // Relies on the caller having set timelineCount to 0: if nothing was spoken, an older count
  // would pass for success.
  return registered && binding.timelineCount != 0;
}

bool ConvertModelToWma(mediacore::MediaSession& session) {
  std::shared_ptr<mediacore::BaseFilter> writer;
  bool ok = BuildConversion(session, writer) && RunToCompletion(session);
  // The graph is taken down after a failed build or run as well, so the session is free for the
  // playback graph.
  writer.reset();
  mediacore::ReleaseFilters(session);
  mediacore::ReleaseGraphInterfaces(session);
  return ok;
}

}  // namespace vocalis
