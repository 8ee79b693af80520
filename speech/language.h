#pragma once
// Language codes: UTF-16 text of one or more hexadecimal Windows language
// identifiers separated by ';', the first one counting ("409", "809;409").
#include <cstdint>
#include <string_view>

#include "mediacore/platform/text.h"

namespace speech {

// The code's leading hexadecimal number (stops at the first non-hex digit);
// 0 when there is none or it does not fit 32 bits.
uint32_t LeadingLanguageId(const char16_t* code);

// ISO 639 language (two letters, else three) and ISO 3166 country names of a
// language identifier, from our own table. false (both empty) for an
// identifier we do not know.
bool LanguageIsoNames(uint32_t languageId, char16_t (&language)[mediacore::kMaxPath],
                      char16_t (&country)[mediacore::kMaxPath]);

// The identifier of an ISO 639 language with an optional ISO 3166 country
// ("en", "GB" -> 0x809; "en", "" -> the first "en" entry, 0x409). 0 when unknown.
uint32_t LanguageIdFromIsoNames(std::string_view language, std::string_view country);

// The folder name of a language under "langs/": "<language>_<country>", e.g.
// 409 -> "en_US", 809 -> "en_GB". An empty or null code, or one whose leading
// identifier we do not know, gives an empty folder and false. `folder` must
// hold kMaxPath units.
bool LanguageFolderName(const char16_t* code, char16_t* folder);

}  // namespace speech
