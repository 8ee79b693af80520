#include "dialog_driver.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "take_fixture.h"

namespace setup_test {

namespace {

constexpr double kDialogUnitsWide = 330.0;
constexpr double kDialogUnitsHigh = 260.0;

std::string Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  std::string output;
  take_test::RunProgram(command, &output);
  return output;
}

int ShellValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return std::atoi(line.c_str() + key.size() + 1);
  }
  return 0;
}

}  // namespace

bool Grab::Has(int x, int y, uint8_t red, uint8_t green, uint8_t blue) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  const uint8_t* pixel = rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
  return pixel[0] == red && pixel[1] == green && pixel[2] == blue;
}

std::optional<DialogDriver> DialogDriver::Find(const std::string& title, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
    std::string id;
    if (ids >> id) return DialogDriver(id, title);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

bool DialogDriver::Exists(const std::string& title) {
  std::istringstream ids(Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
  std::string id;
  return static_cast<bool>(ids >> id);
}

WindowGeometry DialogDriver::Geometry() const {
  const std::string shell = Xdotool({"getwindowgeometry", "--shell", id_});
  return {ShellValue(shell, "X"), ShellValue(shell, "Y"), ShellValue(shell, "WIDTH"),
          ShellValue(shell, "HEIGHT")};
}

void DialogDriver::Keys(const std::vector<std::string>& keys) const {
  Xdotool({"windowfocus", "--sync", id_});
  for (const auto& key : keys) {
    Xdotool({"key", "--clearmodifiers", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

void DialogDriver::ClickAt(double unitsX, double unitsY) const {
  const WindowGeometry window = Geometry();
  const long x = std::lround(unitsX * window.width / kDialogUnitsWide);
  const long y = std::lround(unitsY * window.height / kDialogUnitsHigh);
  Xdotool({"mousemove", "--window", id_, std::to_string(x), std::to_string(y)});
  Xdotool({"click", "1"});
}

std::string Screen(int left, int top) {
  const char* display = std::getenv("DISPLAY");
  return std::string(display ? display : ":0") + "+" + std::to_string(left) + "," +
         std::to_string(top);
}

bool DialogDriver::SavePng(const std::string& path) const {
  const WindowGeometry window = Geometry();
  return take_test::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab",
                                "-draw_mouse", "0", "-video_size",
                                std::to_string(window.width) + "x" + std::to_string(window.height),
                                "-i", Screen(window.x, window.y), "-frames:v", "1", path});
}

Grab DialogDriver::GrabUnits(double unitsX, double unitsY, double unitsWidth,
                             double unitsHeight) const {
  const WindowGeometry window = Geometry();
  const double scaleX = window.width / kDialogUnitsWide;
  const double scaleY = window.height / kDialogUnitsHigh;
  Grab grab;
  grab.width = static_cast<int>(unitsWidth * scaleX);
  grab.height = static_cast<int>(unitsHeight * scaleY);
  const int left = window.x + static_cast<int>(std::lround(unitsX * scaleX));
  const int top = window.y + static_cast<int>(std::lround(unitsY * scaleY));
  std::string raw;
  take_test::RunProgram(
      {"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
       std::to_string(grab.width) + "x" + std::to_string(grab.height), "-i", Screen(left, top),
       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
      &raw);
  grab.rgb.assign(raw.begin(), raw.end());
  if (grab.rgb.size() != 3u * grab.width * grab.height) grab = {};
  return grab;
}

bool DialogDriver::CloseWithEscape(int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Exists(title_)) {
    if (std::chrono::steady_clock::now() > end) return false;
    Keys({"Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace setup_test
