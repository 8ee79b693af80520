#pragma once
// The voice's English phone set: the identifiers phoneme events carry and the
// symbols `<pron sym="...">` accepts. 7 is silence; 10..49 are the phones in
// alphabetical order of their symbols; 50..57 are the releases of split phones.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace speech {

inline constexpr uint16_t kPhoneSilence = 7;
inline constexpr uint16_t kPhoneFirst = 10;  // "aa"
inline constexpr uint16_t kPhoneLast = 49;   // "zh"

// Stops and affricates are heard in two parts: the closure keeps the phone's
// identifier and the release has one of its own, kReleaseFirst onwards in
// this order of phones.
inline constexpr uint16_t kReleaseFirst = 50;
inline constexpr std::array<uint16_t, 8> kSplitPhones = {37, 17, 18, 29,
                                                         19, 41, 25, 30};  // p b ch jh d t g k

// The release identifier of a split phone; nothing for any other identifier.
constexpr std::optional<uint16_t> ReleaseOf(uint16_t phone) {
  for (size_t i = 0; i < kSplitPhones.size(); ++i)
    if (kSplitPhones[i] == phone) return static_cast<uint16_t>(kReleaseFirst + i);
  return std::nullopt;
}

// The phone a release identifier belongs to; nothing for any other identifier.
constexpr std::optional<uint16_t> PhoneOfRelease(uint16_t id) {
  if (id < kReleaseFirst || id >= kReleaseFirst + kSplitPhones.size()) return std::nullopt;
  return kSplitPhones[id - kReleaseFirst];
}

// Symbol of a phone identifier ("aa" for 10, "_" for silence); empty for
// identifiers outside the set.
std::string_view PhoneSymbol(uint16_t id);

// Identifier of a phone symbol (case-insensitive); nothing when unknown.
std::optional<uint16_t> PhoneFromSymbol(std::string_view symbol);

}  // namespace speech
