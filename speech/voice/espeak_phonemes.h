#pragma once
// The mapping between the synthesiser's phoneme names (as its phoneme events
// report them for English voices) and our phone set.
#include <cstdint>
#include <string_view>

namespace speech {

// Phone identifier of a synthesiser phoneme. Pauses and anything not in the
// table map to silence; names with extra modifier characters fall back to the
// longest listed prefix, so every English phoneme maps somewhere.
uint16_t PhoneFromEspeak(std::string_view name);

// True when the name is listed as it stands (no fallback needed).
bool IsListedEspeakPhoneme(std::string_view name);

// The synthesiser phoneme that speaks a phone; empty for silence and
// identifiers outside the set.
std::string_view EspeakFromPhone(uint16_t id);

}  // namespace speech
