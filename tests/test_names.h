#pragma once
// Parts of parameterised test names: what a case is, in letters, digits and
// '_', so that ctest names say it and stay the same from build to build.
#include <cmath>
#include <string>
#include <string_view>

namespace test_names {

// Letters and digits kept, each run of anything else one '_'.
inline std::string Identifier(std::string_view text) {
  std::string name;
  for (char c : text) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (keep) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "_" : name;
}

// A number as a name part: "Minus1", "0p25" (to two decimals).
inline std::string Number(double value) {
  std::string sign = value < 0 ? "Minus" : "";
  long hundredths = std::lround(std::fabs(value) * 100);
  std::string text = sign + std::to_string(hundredths / 100);
  if (hundredths % 100 != 0) {
    int rest = static_cast<int>(hundredths % 100);
    text += "p" + std::string(rest < 10 ? "0" : "") + std::to_string(rest);
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

}  // namespace test_names
