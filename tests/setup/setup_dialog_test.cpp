// The Audio Setup dialog on a private X server, driven through its real
// widgets (X input from xdotool, screen grabs from ffmpeg) against virtual
// microphones, and asrAudioSettings where no dialog can be shown.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include "auralis.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "dialog_driver.h"
#include "mediacore/platform/capture/capture.h"
#include "take_fixture.h"

namespace setup_test {
namespace {

using auralis::audioSettings;
using auralis::captureSession;
using take_test::TakeTest;
using Clock = std::chrono::steady_clock;

constexpr char kTitle[] = "Audio Setup";
constexpr uint8_t kWave[] = {0, 255, 0};  // the scope's waveform pen
constexpr uint8_t kGrid[] = {0, 64, 0};   // its grid pen
// The scope's box and the level control's centre line, in dialog units.
constexpr double kScopeX = 15, kScopeY = 15, kScopeWidth = 160, kScopeHeight = 80;
constexpr double kOkX = 95, kOkY = 242;
constexpr double kLevelLeft = 25, kLevelRight = 165, kLevelMiddleY = 184.5;

// The mixer level of device `index` as the device holds it now.
double DeviceLevel(size_t index) {
  std::vector<std::shared_ptr<mediacore::DeviceMoniker>> devices;
  mediacore::EnumerateAudioInputDevices(&devices, auralis::VirtualMicSettingsFromEnvironment());
  std::shared_ptr<mediacore::CaptureFilter> filter;
  std::shared_ptr<mediacore::InputMixer> mixer;
  double level = -2;
  if (index < devices.size() && mediacore::SUCCEEDED(devices[index]->BindToFilter(&filter)) &&
      mediacore::SUCCEEDED(filter->QueryInputMixer(&mixer))) {
    mixer->GetMixLevel(&level);
  }
  return level;
}

int DevicePercent(size_t index) { return static_cast<int>(DeviceLevel(index) * 100.0 + 0.5); }

// Rows and columns of the scope that hold the waveform colour.
struct WaveExtent {
  int rows = 0;
  int rightmost = -1;
  int gridPixels = 0;
};

WaveExtent MeasureScope(const Grab& grab) {
  WaveExtent extent;
  for (int y = 0; y < grab.height; ++y) {
    bool row = false;
    for (int x = 0; x < grab.width; ++x) {
      if (grab.Has(x, y, kWave[0], kWave[1], kWave[2])) {
        row = true;
        extent.rightmost = std::max(extent.rightmost, x);
      }
      if (grab.Has(x, y, kGrid[0], kGrid[1], kGrid[2])) ++extent.gridPixels;
    }
    if (row) ++extent.rows;
  }
  return extent;
}

Grab GrabScope(const DialogDriver& dialog) {
  // One unit inside the frame on every side.
  return dialog.GrabUnits(kScopeX + 1, kScopeY + 1, kScopeWidth - 2, kScopeHeight - 2);
}

// Grabs `area` until what it shows is `wanted` or the patience runs out;
// the last measure either way.
WaveExtent WatchFor(const std::function<Grab()>& area,
                    const std::function<bool(const WaveExtent&)>& wanted) {
  const auto end = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  WaveExtent extent = MeasureScope(area());
  while (!wanted(extent) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    extent = MeasureScope(area());
  }
  return extent;
}

class SetupDialogTest : public TakeTest {
 protected:
  void SetUp() override {
    TakeTest::SetUp();
    setenv("AURALIS_SETUP_MODULE", SETUP_MODULE_PATH, 1);
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
  }
  void TearDown() override {
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    TakeTest::TearDown();
  }

  // asrAudioSettings on this thread while `steps` drive the dialog from
  // another; the dialog is closed with Escape if the steps leave it open.
  int32_t RunDialog(const std::function<void(const DialogDriver&)>& steps) {
    std::thread driver([&] {
      const std::optional<DialogDriver> dialog = DialogDriver::Find(kTitle);
      EXPECT_TRUE(dialog.has_value()) << "the dialog did not appear";
      if (!dialog) return;
      steps(*dialog);
      EXPECT_TRUE(dialog->CloseWithEscape());
    });
    const int32_t result = asrAudioSettings();
    driver.join();
    return result;
  }

  // Speech for longer than the tests watch the scope, so that every trace
  // of it holds speech however late the grabs come.
  std::string SpeechWav() {
    const std::string path = (Root() / "speech.wav").string();
    std::string words;
    for (int i = 0; i < 40; ++i) words += "watermelon ";
    const take_test::SpokenTake take = take_test::SpeakIntoTake(words, 120, 300, path);
    EXPECT_FALSE(take.wavPath.empty());
    return take.wavPath;
  }

 private:
  std::string display_;
};

TEST(SetupLibrary, LinksNoToolkit) {
  std::string listing;
  ASSERT_TRUE(take_test::RunProgram({"ldd", AURALIS_PATH}, &listing));
  EXPECT_NE(listing.find("libc.so"), std::string::npos) << listing;
  for (const char* toolkit : {"gtk", "gdk", "glib", "cairo", "pango"}) {
    EXPECT_EQ(listing.find(toolkit), std::string::npos) << toolkit << " in\n" << listing;
  }
}

TEST_F(SetupDialogTest, ScopeShowsSpeechInTheWaveformColourAndSilenceAsGridWithAFlatLine) {
  UseDevices("name=\"Speech\" speed=1 wav=" + SpeechWav() + "\nname=\"Quiet\" speed=1\n");
  ASSERT_TRUE(Init());
  WaveExtent speech, silence, guide;
  const auto isSpeech = [](const WaveExtent& scope) { return scope.rows > 15; };
  // The silent device's trace alone: the speech drawn before has scrolled out.
  const auto isSilence = [](const WaveExtent& scope) {
    return scope.rightmost > 0 && scope.rows <= 2 && scope.gridPixels > 500;
  };
  RunDialog([&](const DialogDriver& dialog) {
    const auto scope = [&] { return GrabScope(dialog); };
    speech = WatchFor(scope, isSpeech);
    // The guide picture's scopes draw in the same green.
    guide = WatchFor([&] { return dialog.GrabUnits(196, 16, 117, 233); },
                     [](const WaveExtent& picture) { return picture.rows > 20; });
    dialog.Keys({"Down"});  // the device list has the focus
    silence = WatchFor(scope, isSilence);
  });
  EXPECT_GT(speech.rows, 15) << "speech spans many rows";
  EXPECT_GT(silence.rightmost, 0) << "the silent device is drawn";
  EXPECT_LE(silence.rows, 2) << "silence is the flat line through the middle";
  EXPECT_GT(silence.gridPixels, 500) << "the grid stays";
  EXPECT_GT(guide.rows, 20) << "the guide picture is shown";
}

TEST_F(SetupDialogTest, ScopeStartsAgainAtTheLeftEdgeAfterFourSeconds) {
  UseDevices("name=\"Quiet\" speed=1\n");
  ASSERT_TRUE(Init());
  // The rightmost column of the trace, grab after grab: it grows across the
  // scope, then comes back to the left edge. A loaded machine may grab too
  // seldom to catch the trace near the edge, so a drop of a third of the
  // width after a wide trace is the sign that it started again.
  std::vector<int> rightmost;
  int width = 0;
  const auto startedAgain = [&] {
    const auto widest = std::max_element(rightmost.begin(), rightmost.end());
    return *widest > width * 3 / 4 && rightmost.back() >= 0 &&
           rightmost.back() < *widest - width / 3;
  };
  RunDialog([&](const DialogDriver& dialog) {
    const auto end = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (Clock::now() < end) {
      const Grab grab = GrabScope(dialog);
      width = grab.width;
      rightmost.push_back(MeasureScope(grab).rightmost);
      if (startedAgain()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  ASSERT_FALSE(rightmost.empty());
  EXPECT_GT(*std::max_element(rightmost.begin(), rightmost.end()), width * 3 / 4);
  EXPECT_TRUE(startedAgain()) << "the trace never went back to the left edge";
}

// A level step from the keyboard, read from the device while the dialog is open.
struct LevelStep {
  const char* name;
  double startLevel;
  const char* key;
  int expectedPercent;
};

void PrintTo(const LevelStep& step, std::ostream* out) { *out << step.name; }

class LevelStepTest : public SetupDialogTest, public ::testing::WithParamInterface<LevelStep> {};

TEST_P(LevelStepTest, WritesTheNewLevelToTheDeviceAtOnce) {
  const LevelStep& step = GetParam();
  // A name of its own: a virtual device keeps its level for the process.
  UseDevices("name=\"" + std::string(step.name) + "\" level=" + std::to_string(step.startLevel) +
             "\n");
  ASSERT_TRUE(Init());
  int during = -1;
  RunDialog([&](const DialogDriver& dialog) {
    dialog.Keys({"Tab", step.key});  // from the device list to the level control
    take_test::WaitFor([&] { return DevicePercent(0) == step.expectedPercent; }, kPatienceMs);
    during = DevicePercent(0);
  });
  EXPECT_EQ(during, step.expectedPercent)
      << "the device's level " << kPatienceMs << " ms after " << step.key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LevelStepTest,
    ::testing::Values(LevelStep{"PageDownFrom18Gives20", 0.90, "Page_Down", 100},
                      LevelStep{"PageUpFrom10Gives6", 0.50, "Page_Up", 30},
                      LevelStep{"LineDownFrom10Gives11", 0.50, "Right", 55},
                      LevelStep{"LineUpFrom0StaysAt0", 0.0, "Left", 0},
                      LevelStep{"TopGives0", 0.50, "Home", 0},
                      LevelStep{"BottomGives100", 0.50, "End", 100},
                      LevelStep{"StepFollowsTheDevicesOwnLevel", 0.33, "Right", 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupDialogTest, ThumbMovedToPosition7Sets35Percent) {
  UseDevices("name=\"Mic\" level=0.5\n");
  ASSERT_TRUE(Init());
  std::vector<int> seen;
  RunDialog([&](const DialogDriver& dialog) {
    // A click on the trough moves the thumb there; halve the span until it
    // lands on position 7. Each click starts from the bottom (Home), so that
    // the level it reads is the click's own, not one still to come; the
    // clicks never reach the bottom's end of the trough.
    double left = kLevelLeft, right = kLevelRight;
    dialog.Keys({"Tab"});  // from the device list to the level control
    for (int i = 0; i < 12; ++i) {
      dialog.Keys({"Home"});
      if (!take_test::WaitFor([] { return DevicePercent(0) == 0; }, kPatienceMs)) {
        ADD_FAILURE() << "Home left the level at " << DevicePercent(0) << " %";
        return;
      }
      const double x = (left + right) / 2;
      dialog.ClickAt(x, kLevelMiddleY);
      if (!take_test::WaitFor([] { return DevicePercent(0) != 0; }, kPatienceMs)) {
        ADD_FAILURE() << "a click at " << x << " units left the level at the bottom";
        return;
      }
      const int percent = DevicePercent(0);
      seen.push_back(percent);
      if (percent == 35) return;
      (percent < 35 ? left : right) = x;
    }
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 35) << "the clicks gave " << ::testing::PrintToString(seen);
  for (int percent : seen) EXPECT_EQ(percent % 5, 0) << "positions are steps of 5 %";
}

TEST_F(SetupDialogTest, ADeviceUnderAutomaticGainHasItsLevelControlsDisabled) {
  UseDevices("name=\"Automatic\" agc=1\n");
  ASSERT_TRUE(Init());
  EXPECT_EQ(RunDialog([](const DialogDriver& dialog) {
              // Tab skips the disabled control; a click on it does nothing.
              dialog.Keys({"Tab", "End"});
              dialog.ClickAt(kLevelRight - 5, kLevelMiddleY);
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              dialog.ClickAt(kOkX, kOkY);
            }),
            1);
  // An enabled control would have set a level; this one leaves "unknown".
  EXPECT_EQ(audioSettings.inputLevel, -1);
}

TEST_F(SetupDialogTest, CancelKeepsTheSettingsButTheDeviceKeepsTheNewLevel) {
  UseDevices("name=\"Mic\" level=0.5\n");
  ASSERT_TRUE(Init());
  const auto before = audioSettings;
  EXPECT_EQ(RunDialog([](const DialogDriver& dialog) { dialog.Keys({"Tab", "Page_Down"}); }), 1);
  EXPECT_EQ(audioSettings.inputLevel, before.inputLevel);
  EXPECT_EQ(audioSettings.deviceIndex, before.deviceIndex);
  EXPECT_EQ(DevicePercent(0), 70);
  // The settings' level is still "as the device has it": the rebuilt graph reads 70.
  EXPECT_EQ(captureSession.state, mediacore::Loaded);
  EXPECT_EQ(captureSession.inputLevel, 70);
}

TEST_F(SetupDialogTest, OkStoresTheLevelAndTheRateTheDeviceGives) {
  UseDevices("name=\"Only 44.1 kHz\" rates=44100 level=0.5\nname=\"Any rate\"\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(audioSettings.sampleRate, 16000u);
  EXPECT_EQ(RunDialog([](const DialogDriver& dialog) {
              dialog.Keys({"Tab", "End"});
              EXPECT_TRUE(take_test::WaitFor([] { return DevicePercent(0) == 100; }, kPatienceMs));
              dialog.ClickAt(kOkX, kOkY);
            }),
            1);
  EXPECT_EQ(audioSettings.inputLevel, 100);
  EXPECT_EQ(audioSettings.sampleRate, 44100u);
  EXPECT_EQ(captureSession.sampleRate, 44100u);
  // Later graphs ask for 44100 Hz on another device too (no dialog this time).
  audioSettings.deviceIndex = 1;
  unsetenv("DISPLAY");
  EXPECT_EQ(asrAudioSettings(), 1);
  EXPECT_EQ(captureSession.deviceIndex, 1);
  EXPECT_EQ(captureSession.sampleRate, 44100u);
}

TEST_F(SetupDialogTest, ChoosingTheSecondMicrophoneRebuildsThePreviewOnIt) {
  UseDevices("name=\"First\"\nname=\"Second, 44.1 kHz\" rates=44100\n");
  ASSERT_TRUE(Init());
  EXPECT_EQ(RunDialog([](const DialogDriver& dialog) {
              dialog.Keys({"Down"});  // the device list has the focus
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              dialog.ClickAt(kOkX, kOkY);
            }),
            1);
  EXPECT_EQ(audioSettings.deviceIndex, 1);
  EXPECT_EQ(audioSettings.sampleRate, 44100u) << "the preview ran on the second device";
}

TEST_F(SetupDialogTest, ChoosingTheSelectedMicrophoneAgainChangesNothing) {
  UseDevices("name=\"First\"\nname=\"Second, 44.1 kHz\" rates=44100\n");
  ASSERT_TRUE(Init());
  RunDialog([](const DialogDriver& dialog) {
    // Open the list and take the entry it offers: the one already selected.
    dialog.Keys({"Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    dialog.Keys({"Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dialog.ClickAt(kOkX, kOkY);
  });
  EXPECT_EQ(audioSettings.inputLevel, 50) << "OK took the level the preview read";
  EXPECT_EQ(audioSettings.deviceIndex, 0);
  EXPECT_EQ(audioSettings.sampleRate, 16000u);
}

TEST_F(SetupDialogTest, ADeviceThatCannotBeOpenedShowsTheErrorAndClosesAsCancel) {
  UseDevices("name=\"Mic\" level=0.5\n");
  ASSERT_TRUE(Init());
  const auto before = audioSettings;
  UseDevices("");  // the microphone is gone before the dialog opens
  bool errorShown = false;
  std::thread driver([&] {
    const std::optional<DialogDriver> box = DialogDriver::Find("Error");
    errorShown = box.has_value();
    if (box) box->Keys({"Return"});
  });
  const int32_t result = asrAudioSettings();
  driver.join();
  EXPECT_TRUE(errorShown);
  EXPECT_FALSE(DialogDriver::Exists(kTitle));
  EXPECT_EQ(result, 0) << "no device to rebuild the capture graph on";
  EXPECT_EQ(audioSettings.deviceIndex, before.deviceIndex);
  EXPECT_EQ(audioSettings.inputLevel, before.inputLevel);
}

TEST_F(SetupDialogTest, ATakeInProgressIsAbandoned) {
  UseDevices("name=\"Speech\" wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  ASSERT_EQ(asrRecord(u"watermelon"), 1);
  ASSERT_EQ(captureSession.state, mediacore::Running);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(RunDialog([](const DialogDriver&) {}), 1);
  EXPECT_EQ(captureSession.state, mediacore::Loaded) << "a fresh graph, no take";
  EXPECT_EQ(asrStop(), 0) << "no take and no playback graph to stop";
  EXPECT_FALSE(take_test::WaitFor(
      [] {
        char16_t text[260];
        int16_t score = 0;
        int32_t match = 0;
        return asrGetResult(text, &score, &match) == 1;
      },
      1000));
  EXPECT_FALSE(ImageIsReady());
}

// Where no dialog can be shown, asrAudioSettings acts as after Cancel.
enum class NoDialog { NoDisplay, ModuleMissing, Gtk4Loaded };

std::string NoDialogName(NoDialog why) {
  switch (why) {
    case NoDialog::NoDisplay:
      return "NoDisplay";
    case NoDialog::ModuleMissing:
      return "ModuleMissing";
    default:
      return "Gtk4Loaded";
  }
}
void PrintTo(NoDialog why, std::ostream* out) { *out << NoDialogName(why); }

class NoDialogTest : public SetupDialogTest, public ::testing::WithParamInterface<NoDialog> {};

TEST_P(NoDialogTest, ReturnsPromptlyWithTheCaptureGraphRebuilt) {
  UseDevices("name=\"Mic\"\n");
  ASSERT_TRUE(Init());
  switch (GetParam()) {
    case NoDialog::NoDisplay:
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      break;
    case NoDialog::ModuleMissing:
      setenv("AURALIS_SETUP_MODULE", "/nonexistent/libauralis-setup.so", 1);
      break;
    case NoDialog::Gtk4Loaded:
      // GTK 3 and 4 cannot share a process: this case needs one of its own.
      if (dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD)) GTEST_SKIP() << "GTK 3 already loaded";
      ASSERT_NE(dlopen("libgtk-4.so.1", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
      break;
  }
  const bool gtk3Before = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
  // A window shown after all would wait for a user: it is closed and counted.
  std::atomic<bool> returned{false};
  bool windowShown = false;
  std::thread watcher([&] {
    while (!returned) {
      if (const auto dialog = DialogDriver::Find(kTitle, 200)) {
        windowShown = true;
        dialog->CloseWithEscape();
      }
    }
  });
  const auto start = Clock::now();
  EXPECT_EQ(asrAudioSettings(), 1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  returned = true;
  watcher.join();
  EXPECT_FALSE(windowShown) << "the dialog was shown";
  EXPECT_EQ(captureSession.state, mediacore::Loaded);
  if (!gtk3Before) {
    EXPECT_EQ(dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "GTK 3 was loaded";
  }
  RecordProperty("seconds", std::to_string(seconds));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDialogTest,
                         ::testing::Values(NoDialog::NoDisplay, NoDialog::ModuleMissing,
                                           NoDialog::Gtk4Loaded),
                         [](const auto& info) { return NoDialogName(info.param); });

}  // namespace
}  // namespace setup_test
