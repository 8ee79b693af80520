/* Speaks a model word with libvocalis and prints its play window and the
 * installed data folder; links both libraries through their CMake packages. */
#include <auralis.h>
#include <stdint.h>
#include <stdio.h>
#include <vocalis.h>

static void ToUtf16(const char* text, uint16_t* out) {
  int i = 0;
  for (; text[i] != '\0' && i < 259; ++i) out[i] = (unsigned char)text[i];
  out[i] = 0;
}

int main(void) {
  uint16_t folder[260], word[260], language[260];
  ToUtf16(DATA_FOLDER, folder);
  ToUtf16("water", word);
  ToUtf16("409", language);
  if (ttsInit(folder) != 1 || ttsRecord(word) != 1) {
    fprintf(stderr, "vocalis failed (set VOCALIS_LOG=1 to see why)\n");
    return 1;
  }
  printf("data folder: %s\nmodel of \"water\": %d ms\nrecognizer for 409: %d\n", DATA_FOLDER,
         (int)ttsGetMediaDuration(), (int)asrIsLanguage(language));
  ttsReset();
  return 0;
}
