// Opens the Audio Setup dialog of the built library on a virtual microphone
// that speaks, and saves a picture of the window once speech is on the
// scope: dialog_screenshot DATA_FOLDER OUT.png [WAIT_MS]
// (run by scripts/audio-setup-screenshot, beside an X server and a sound server).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "auralis.h"
#include "dialog_driver.h"
#include "take_fixture.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dialog_screenshot DATA_FOLDER OUT.png [WAIT_MS]\n");
    return 2;
  }
  // The program carries the library's code; its window module is the build's.
  setenv("AURALIS_SETUP_MODULE", SETUP_MODULE_PATH, 0);
  std::u16string folder;
  for (const char* c = argv[1]; *c; ++c) folder.push_back(static_cast<char16_t>(*c));
  if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
  if (asrInit(folder.c_str()) != 1) {
    std::fprintf(stderr, "dialog_screenshot: asrInit failed\n");
    return 1;
  }
  const int waitMs = argc > 3 ? std::atoi(argv[3]) : 2500;
  bool saved = false;
  std::thread driver([&] {
    const auto dialog = setup_test::DialogDriver::Find("Audio Setup");
    if (!dialog) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    saved = dialog->SavePng(argv[2]);
    dialog->CloseWithEscape();
  });
  asrAudioSettings();
  driver.join();
  asrReset();
  if (!saved) std::fprintf(stderr, "dialog_screenshot: no picture of the dialog\n");
  return saved ? 0 : 1;
}
