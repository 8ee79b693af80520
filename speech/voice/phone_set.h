#pragma once
// The voice's English phone set: the identifiers phoneme events carry and the
// symbols `<pron sym="...">` accepts. 7 is silence; 10..49 are the phones in
// alphabetical order of their symbols.
#include <cstdint>
#include <optional>
#include <string_view>

namespace speech {

inline constexpr uint16_t kPhoneSilence = 7;
inline constexpr uint16_t kPhoneFirst = 10;  // "aa"
inline constexpr uint16_t kPhoneLast = 49;   // "zh"

// Symbol of a phone identifier ("aa" for 10, "_" for silence); empty for
// identifiers outside the set.
std::string_view PhoneSymbol(uint16_t id);

// Identifier of a phone symbol (case-insensitive); nothing when unknown.
std::optional<uint16_t> PhoneFromSymbol(std::string_view symbol);

}  // namespace speech
