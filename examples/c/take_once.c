/* A minimal host: records one take of a prompt with libauralis and prints its
 * result and the path of its picture.
 *
 *   cc -std=c11 take_once.c $(pkg-config --cflags --libs auralis) \
 *      -DDATA_FOLDER="\"$(pkg-config --variable=datafolder auralis)\""
 *   ./a.out "good morning"
 *
 * The exports take UTF-16 strings in buffers of 260 code units. */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <auralis.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#ifndef DATA_FOLDER
#define DATA_FOLDER "/usr/local/share/speech-engine/"
#endif

enum { kBufferUnits = 260 };

/* ASCII text to UTF-16 (enough for the prompts of this example). */
static void ToUtf16(const char* text, uint16_t* out) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < kBufferUnits; ++i) out[i] = (unsigned char)text[i];
  out[i] = 0;
}

static void ToAscii(const uint16_t* text, char* out, size_t size) {
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < size; ++i) out[i] = text[i] < 128 ? (char)text[i] : '?';
  out[i] = '\0';
}

static void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  const char* prompt = argc > 1 ? argv[1] : "hello";
  uint16_t folder[kBufferUnits], text[kBufferUnits], picture[kBufferUnits];
  char line[kBufferUnits];
  int16_t score = 0;
  int32_t match = 0;

  ToUtf16(DATA_FOLDER, folder);
  if (asrInit(folder) != 1) {
    fprintf(stderr, "asrInit failed (set AURALIS_LOG=1 to see why)\n");
    return 1;
  }
  ToUtf16(prompt, text);
  asrRecord(text);
  /* The end of the utterance, or 10 s. */
  for (int waited = 0; asrGetEndpointerState() != 1 && waited < 10000; waited += 20) SleepMs(20);
  asrStop();
  /* Recognition runs on the library's thread; its result arrives through a call. */
  int have = 0;
  for (int waited = 0; !(have = asrGetResult(text, &score, &match)) && waited < 15000; waited += 20)
    SleepMs(20);
  if (!have) {
    fprintf(stderr, "no recognition result\n");
    asrReset();
    return 1;
  }
  ToAscii(text, line, sizeof line);
  printf("prompt: %s\nrecognised: %s\nmatch: %d\nscore: %d\n", prompt, line, (int)match, score);
  if (asrGetWaveformImageFileName(picture) == 1) {
    ToAscii(picture, line, sizeof line);
    printf("picture: %s\n", line);
  }
  asrReset();
  return 0;
}
