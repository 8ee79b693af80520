/*
 * Encodes PCM samples into an ASF file that carries its phoneme timeline as text, by way of a
 * profile built from the sample format and a writer that is configured and given its description
 * before the file is opened.
 */
#include "vocalis/model/prepared_model.h"

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "vocalis/model/timeline.h"

namespace vocalis {

mediacore::HRESULT WritePreparedModel(const char16_t* path, const mediacore::WaveFormat& format,
                                      const std::vector<uint8_t>& samples,
                                      const std::vector<PhonemeEntry>& timeline) {
  return WritePreparedModel(path, format, samples, TimelineText(timeline));
}

mediacore::HRESULT WritePreparedModel(const char16_t* path, const mediacore::WaveFormat& format,
                                      const std::vector<uint8_t>& samples,
                                      const std::u16string& description) {
  // Only carries the three format values to CreateEncodingProfile.
  mediacore::MediaFile session;
  session.sampleRate = format.samplesPerSec;
  session.channels = format.channels;
  session.bitsPerSample = format.bitsPerSample;
  std::shared_ptr<mediacore::WMProfile> profile;
  mediacore::HRESULT hr = mediacore::CreateEncodingProfile(session, profile);
  if (mediacore::FAILED(hr)) return hr;
  mediacore::AsfWriter writer;
  if (mediacore::FAILED(hr = writer.ConfigureFilterUsingProfile(*profile))) return hr;
  if (mediacore::FAILED(hr = writer.SetDescription(description))) return hr;
  if (mediacore::FAILED(hr = writer.Open(path))) return hr;
  hr = writer.WriteSample(samples.data(), samples.size(), 0);
  mediacore::HRESULT closed = writer.Close();
  // The file is closed even after a failed write. The write's error then takes precedence, and
  // Close's result counts only when the write succeeded.
  return mediacore::FAILED(hr) ? hr : closed;
}

}  // namespace vocalis
