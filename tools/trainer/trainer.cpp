// The trainer round a host would play, from the command line.
#include <cstdio>

#include "auralis.h"
#include "vocalis.h"

int main() {
  std::printf("auralis state %d, vocalis state %d\n", asrGetMediaState(), ttsGetMediaState());
  return 0;
}
