// Synthetic takes whose F0 is known by construction.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pitch_test {

struct Voice {
  double startHz = 200.0;  // F0 at the start
  double endHz = 200.0;    // F0 at the end (a linear glide when different)
  double seconds = 1.0;
  double snrDb = 0.0;     // 0: no noise
  double peak = 12000.0;  // largest sample magnitude before noise
  unsigned seed = 1;
};

inline double f0At(const Voice& v, double t) {
  return v.startHz + (v.endHz - v.startHz) * (t / v.seconds);
}

// Resonator cascade with formants of an open vowel.
inline void shapeVowel(std::vector<double>& x, int rate) {
  const double formants[3][2] = {{700.0, 90.0}, {1200.0, 110.0}, {2600.0, 160.0}};
  for (const auto& f : formants) {
    const double r = std::exp(-M_PI * f[1] / rate);
    const double a1 = 2.0 * r * std::cos(2.0 * M_PI * f[0] / rate);
    const double a2 = -r * r;
    double y1 = 0.0, y2 = 0.0;
    for (double& s : x) {
      const double y = s + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      s = y;
    }
  }
}

// Glottal-like pulse train (one pulse per period, phase-accumulated so that
// glides are smooth) through the vowel resonators, scaled to `peak`.
inline std::vector<int16_t> voicedTake(const Voice& v, int rate) {
  const size_t n = static_cast<size_t>(v.seconds * rate);
  std::vector<double> x(n, 0.0);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    phase += f0At(v, static_cast<double>(i) / rate) / rate;
    if (phase >= 1.0) {
      phase -= 1.0;
      x[i] = 1.0;
    }
  }
  shapeVowel(x, rate);
  double top = 1e-9;
  for (double s : x) top = std::max(top, std::fabs(s));
  double power = 0.0;
  for (double& s : x) {
    s *= v.peak / top;
    power += s * s;
  }
  power /= static_cast<double>(n);
  std::mt19937 gen(v.seed);
  std::normal_distribution<double> noise(
      0.0, v.snrDb > 0.0 ? std::sqrt(power / std::pow(10.0, v.snrDb / 10.0)) : 0.0);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] + (v.snrDb > 0.0 ? noise(gen) : 0.0);
    out[i] = static_cast<int16_t>(std::lround(std::clamp(s, -32768.0, 32767.0)));
  }
  return out;
}

inline std::vector<int16_t> whiteNoise(double seconds, int rate, double sigma, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
  for (auto& s : out)
    s = static_cast<int16_t>(std::lround(std::clamp(noise(gen), -32768.0, 32767.0)));
  return out;
}

}  // namespace pitch_test

namespace pitch_test {

// Syllables of 250 ms: 160 ms of vowel whose F0 rises and falls by 90 Hz
// from a base of 100, 160, 220 or 280 Hz (in turn), then 90 ms of faint
// noise, with a smooth level envelope.
inline std::vector<int16_t> speechLike(double seconds, int rate, unsigned seed = 11) {
  const size_t n = static_cast<size_t>(seconds * rate);
  const size_t syllable = static_cast<size_t>(0.25 * rate);
  const size_t vowel = static_cast<size_t>(0.16 * rate);
  std::vector<double> x(n, 0.0);
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t at = i % syllable;
    const double base = 100.0 + 60.0 * static_cast<double>((i / syllable) % 4);
    if (at < vowel) {
      const double u = static_cast<double>(at) / static_cast<double>(vowel);
      phase += (base + 90.0 * std::sin(M_PI * u)) / rate;
      if (phase >= 1.0) {
        phase -= 1.0;
        x[i] = std::sin(M_PI * u);
      }
    }
  }
  shapeVowel(x, rate);
  double top = 1e-9;
  for (double s : x) top = std::max(top, std::fabs(s));
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] * 14000.0 / top + 150.0 * noise(gen);
    out[i] = static_cast<int16_t>(std::lround(std::clamp(s, -32768.0, 32767.0)));
  }
  return out;
}

}  // namespace pitch_test
