/* A host written in C99: includes both public headers, calls every export
 * of both libraries once in a plausible order and checks the answers a host
 * relies on. Run beside a virtual microphone of silence and no sound server
 * (the ENVIRONMENT of its CTest entry). */
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "auralis.h"
#include "vocalis.h"

#define BUFFER_UNITS 260

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_host: %s\n", what);
    ++failures;
  }
}

/* ASCII into UTF-16 code units. */
static void Units(uint16_t* out, const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < BUFFER_UNITS; ++i) out[i] = (uint16_t)(unsigned char)text[i];
  out[i] = 0;
}

static int SameText(const uint16_t* units, const char* text) {
  uint16_t expected[BUFFER_UNITS];
  size_t i = 0;
  Units(expected, text);
  for (; expected[i] != 0; ++i)
    if (units[i] != expected[i]) return 0;
  return units[i] == 0;
}

static void SleepMs(long ms) {
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
}

static void DriveSynthesis(const uint16_t* data) {
  uint16_t text[BUFFER_UNITS], voice[BUFFER_UNITS];
  int waited = 0;
  Check(ttsSetSpeechRate(0) == 0, "ttsSetSpeechRate before ttsInit stores only");
  Check(ttsGetSpeechRate() == 0, "ttsGetSpeechRate");
  Check(ttsInit(data) == 1, "ttsInit");
  Check(ttsGetVoice(voice) == 1 && voice[0] != 0, "ttsGetVoice");
  Check(ttsGetInstalledVoice(text, 0) == 1 && text[0] != 0, "ttsGetInstalledVoice");
  Check(ttsSetVoice(voice) == 1, "ttsSetVoice");
  Check(ttsSetSpeechRate(-5) == 1, "ttsSetSpeechRate");
  Units(text, "water"); /* a prepared model */
  Check(ttsRecord(text) == 1, "ttsRecord of a prepared model");
  Units(text, "xylophone"); /* synthesised and written with the locale's language */
  Check(ttsRecord(text) == 1, "ttsRecord of a word not prepared");
  Check(ttsGetMediaDuration() > 0, "ttsGetMediaDuration");
  Check((ttsGetPhonemeFromMediaPosition(0) & 0xFFFFu) != 0, "ttsGetPhonemeFromMediaPosition");
  Check(ttsGetWaveformImageFileName(text) == 1 && text[0] == '/', "ttsGetWaveformImageFileName");
  Check(ttsPlay() == 1, "ttsPlay");
  /* The host only polls the state until the model has been heard. */
  while (ttsGetMediaState() == 4 && waited < 10000) {
    SleepMs(20);
    waited += 20;
  }
  Check(ttsGetMediaState() == 2, "ttsGetMediaState after playback");
  Check(ttsPause() == 1, "ttsPause");
  Check(ttsSetMediaPosition(0) == 0, "ttsSetMediaPosition");
  Check(ttsGetMediaPosition() == 0, "ttsGetMediaPosition");
  Check(ttsNext() == 1, "ttsNext");
  Check(ttsPrevious() == 1, "ttsPrevious");
  Check(ttsStop() == 1, "ttsStop");
  Check(ttsReset() == 1, "ttsReset deletes the picture");
}

static void DriveRecognition(const uint16_t* data) {
  uint16_t text[BUFFER_UNITS], language[BUFFER_UNITS];
  int16_t score = -1;
  int32_t match = -1;
  int waited = 0;
  Check(asrInit(data) == 1, "asrInit");
  Check(asrGetLanguage(language) == 1 && SameText(language, "409"), "asrGetLanguage");
  Check(asrIsLanguage(language) == 1, "asrIsLanguage");
  Check(asrSetLanguage(language) == 0, "asrSetLanguage of the language in use");
  asrSetDifficulty(1);
  Check(asrGetDifficulty() == 1, "asrGetDifficulty");
  Units(text, "hello");
  Check(asrRecord(text) == 1, "asrRecord");
  SleepMs(300);
  Check(asrGetEndpointerState() >= 0, "asrGetEndpointerState");
  Check(asrStop() == 1, "asrStop");
  /* Silence may be recognised as nothing at all: only the form is checked. */
  while (asrGetResult(text, &score, &match) == 0 && waited < 5000) {
    SleepMs(20);
    waited += 20;
  }
  Check(score >= -1 && score <= 100, "asrGetResult score");
  Check(asrGetMediaDuration() > 0, "asrGetMediaDuration");
  Check(asrGetMediaState() == 3 || asrGetMediaState() == 1, "asrGetMediaState");
  Check(asrPlay() == 1, "asrPlay");
  Check(asrPause() == 1, "asrPause");
  Check(asrSetMediaPosition(0) == 0, "asrSetMediaPosition");
  Check(asrNext() == 1, "asrNext");
  Check(asrPrevious() == 1, "asrPrevious");
  Check(asrGetMediaPosition() >= 0, "asrGetMediaPosition");
  Check(asrGetWaveformImageFileName(text) == 1 && text[0] == '/', "asrGetWaveformImageFileName");
  /* Without a display it acts as Cancel: the capture graph is rebuilt. */
  Check(asrAudioSettings() == 1, "asrAudioSettings without a display");
  Check(asrReset() == 1, "asrReset deletes the picture");
}

int main(int argc, char** argv) {
  uint16_t data[BUFFER_UNITS];
  if (argc != 2 || strlen(argv[1]) + 1 >= BUFFER_UNITS) {
    fprintf(stderr, "usage: c_host DATA-FOLDER/\n");
    return 2;
  }
  Units(data, argv[1]);
  DriveSynthesis(data);
  DriveRecognition(data);
  if (failures == 0) printf("c_host: every export answered as expected\n");
  return failures == 0 ? 0 : 1;
}
