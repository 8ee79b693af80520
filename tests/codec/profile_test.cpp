// The encoding profile built from a session's format, and the locale's language tag.
#include <gtest/gtest.h>

#include "mediacore/codec/encoding_profile.h"
#include "scoped_environment.h"

using namespace mediacore;
using test_support::LocaleEnvironment;

namespace {

struct FormatCase {
  uint32_t rate;
  uint16_t channels, bits;
  uint16_t blockAlign;
  uint32_t bytesPerSecond, bitrate;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits";
}

class ProfileFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(ProfileFormats, StreamCarriesTheSessionFormat) {
  const FormatCase& c = GetParam();
  LocaleEnvironment env(nullptr, nullptr, "en_US.UTF-8");
  MediaFile session;
  session.sampleRate = c.rate;
  session.channels = c.channels;
  session.bitsPerSample = c.bits;
  std::shared_ptr<WMProfile> profile;
  ASSERT_EQ(CreateEncodingProfile(session, profile), S_OK);
  EXPECT_EQ(profile->GetVersion(), WMT_VER_9_0);
  uint32_t count = 0;
  profile->GetStreamCount(&count);
  ASSERT_EQ(count, 1u);
  std::shared_ptr<WMStreamConfig> stream;
  profile->GetStream(0, stream);
  EXPECT_EQ(stream->GetStreamType(), MajorType::Audio);
  EXPECT_EQ(stream->GetStreamNumber(), 1);
  EXPECT_EQ(stream->GetStreamName(), u"Audio1");
  EXPECT_EQ(stream->GetBitrate(), c.bitrate);
  EXPECT_EQ(stream->GetBufferWindow(), 0u);
  EXPECT_EQ(stream->GetLanguage(), u"en-US");
  PropertyValue vbr;
  ASSERT_TRUE(stream->GetProperty(u"_VBRENABLED", vbr));
  EXPECT_EQ(vbr.type, PropertyValue::Type::Bool);
  EXPECT_EQ(vbr.value, 0u);

  uint32_t size = 0;
  ASSERT_EQ(stream->GetMediaType(nullptr, &size), S_OK);
  MediaTypeBlock type = AllocateMediaTypeBlock(size);
  ASSERT_EQ(stream->GetMediaType(type.get(), &size), S_OK);
  EXPECT_EQ(type->subtype, SubType::PCM);
  EXPECT_TRUE(type->fixedSizeSamples);
  EXPECT_FALSE(type->temporalCompression);
  EXPECT_EQ(type->sampleSize, c.blockAlign);
  EXPECT_EQ(type->formattype, FormatType::WaveFormatEx);
  EXPECT_EQ(type->cbFormat, kWaveFormatBytes);
  WaveFormat format;
  ASSERT_TRUE(stream->GetWaveFormat(format));
  EXPECT_EQ(format.formatTag, kWaveFormatPcm);
  EXPECT_EQ(format.channels, c.channels);
  EXPECT_EQ(format.samplesPerSec, c.rate);
  EXPECT_EQ(format.blockAlign, c.blockAlign);
  EXPECT_EQ(format.avgBytesPerSec, c.bytesPerSecond);
  EXPECT_EQ(format.bitsPerSample, c.bits);
  EXPECT_EQ(format.extraSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileFormats,
                         testing::Values(FormatCase{8000, 1, 8, 1, 8000, 64000},
                                         FormatCase{16000, 1, 16, 2, 32000, 256000},
                                         FormatCase{44100, 2, 16, 4, 176400, 1411200}),
                         [](const auto& info) {
                           const FormatCase& c = info.param;
                           return std::to_string(c.rate) + "Hz" + std::to_string(c.channels) +
                                  "ch" + std::to_string(c.bits) + "bit";
                         });

TEST(PcmMediaType, IsOneBlockWithItsFormatInside) {
  MediaTypeBlock type;
  ASSERT_EQ(MakePcmMediaType(&type, 16000, 1, 16), S_OK);
  const auto* start = reinterpret_cast<const uint8_t*>(type.get());
  EXPECT_GE(type->pbFormat, start + sizeof(WmMediaType));
  EXPECT_EQ(type->pbFormat + type->cbFormat, start + MediaTypeBlockSize(kWaveFormatBytes));
  EXPECT_EQ(MakePcmMediaType(nullptr, 16000, 1, 16), E_POINTER);
}

TEST(AudioStreamConfig, ChecksItsArguments) {
  WMProfile profile(WMT_VER_9_0);
  std::shared_ptr<WMStreamConfig> config;
  LocaleId english{"en_GB.UTF-8"};
  EXPECT_EQ(CreateAudioStreamConfig(nullptr, &profile, 16000, 1, 16, english), E_POINTER);
  EXPECT_EQ(CreateAudioStreamConfig(&config, nullptr, 16000, 1, 16, english), E_INVALIDARG);
  EXPECT_EQ(CreateAudioStreamConfig(&config, &profile, 16000, 1, 16, LocaleId{"C"}), E_FAIL);
  EXPECT_EQ(config, nullptr);
  ASSERT_EQ(CreateAudioStreamConfig(&config, &profile, 16000, 1, 16, english), S_OK);
  EXPECT_EQ(config->GetLanguage(), u"en-GB");
}

// The C locale (the default of many containers) still gives a file its
// language: the profile never fails over a metadata tag.
TEST(EncodingProfile, TheCLocaleStillGivesATag) {
  for (const char* c : {"C", "C.UTF-8", "POSIX"}) {
    LocaleEnvironment env(nullptr, nullptr, c);
    MediaFile session;
    session.sampleRate = 16000;
    session.channels = 1;
    session.bitsPerSample = 16;
    std::shared_ptr<WMProfile> profile;
    EXPECT_EQ(CreateEncodingProfile(session, profile), S_OK) << c;
    EXPECT_NE(profile, nullptr) << c;
  }
}

struct LocaleCase {
  const char* name;
  const char* all;
  const char* messages;
  const char* lang;
  const char16_t* tag;  // null: names no language
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class LocaleTags : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTags, FollowTheEnvironment) {
  const LocaleCase& c = GetParam();
  const char* values[] = {c.all, c.messages, c.lang};
  std::u16string tag = u"unchanged";
  // No system files: a locale that names no language falls back to en-US.
  HRESULT hr = GetRfc1766FromLcid(ChooseLocale(values, {}), tag);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(tag, c.tag ? c.tag : u"en-US");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocaleTags,
    testing::Values(LocaleCase{"Lang", nullptr, nullptr, "en_US.UTF-8", u"en-US"},
                    LocaleCase{"AllWins", "de_DE.UTF-8", "fr_FR", "en_US", u"de-DE"},
                    LocaleCase{"EmptyAllSkipped", "", "fr_FR.ISO-8859-1", "en_US", u"fr-FR"},
                    LocaleCase{"CAllPassedOver", "C.UTF-8", nullptr, "de_DE.UTF-8", u"de-DE"},
                    LocaleCase{"Modifier", nullptr, nullptr, "de_AT@euro", u"de-AT"},
                    LocaleCase{"NumericRegion", nullptr, nullptr, "es_419.UTF-8", u"es-419"},
                    LocaleCase{"LanguageOnly", nullptr, nullptr, "fi", u"fi"},
                    LocaleCase{"ThreeLetters", nullptr, nullptr, "fil_PH", u"fil-PH"},
                    LocaleCase{"C", nullptr, nullptr, "C", nullptr},
                    LocaleCase{"CUtf8", nullptr, nullptr, "C.UTF-8", nullptr},
                    LocaleCase{"Posix", nullptr, nullptr, "POSIX", nullptr},
                    LocaleCase{"WrongCase", nullptr, nullptr, "EN_us", nullptr},
                    LocaleCase{"LongRegion", nullptr, nullptr, "en_USA", nullptr},
                    LocaleCase{"NothingSet", nullptr, nullptr, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
