#pragma once
// Voice tokens: the machine Voices category, backed by a token source: one
// token per installed synthesiser voice (plus a female variant of each
// English voice), or one per "*.voice" file of a folder, as the library that
// offers the voices chooses.
//
// A ".voice" file holds "key=value" lines ('#' starts a comment):
//   Description=Test voice A      the token's display name (default value)
//   Voice=en-us                   the synthesiser voice it speaks with
//   Name= / Gender= / Language= / Age= / Vendor=   its "Attributes"
// Files are taken in name order. A file without any attribute line gives a
// token without an "Attributes" key.
//
// Threads: host thread only.
#include <string>
#include <vector>

#include "speech/tokens.h"

namespace speech {

// Name of the token value that holds the synthesiser voice identifier.
inline constexpr char16_t kVoiceEngineValue[] = u"Voice";

// Makes sure the Voices category is backed by a token source; call before
// opening it. `source` replaces the one registered before; without one, the
// synthesiser's voices back the category unless a source is registered.
void RegisterVoiceTokens(TokenSource source = nullptr);

// The synthesiser's voices as tokens.
std::vector<TokenData> EngineVoiceTokens();
// One token per "*.voice" file of `folder`, in name order.
std::vector<TokenData> FolderVoiceTokens(const std::string& folder);

// Parses one ".voice" file's text into a token with the given identifier.
TokenData ParseVoiceFile(const std::u16string& id, const std::string& text);

// The hexadecimal language list of a synthesiser voice's languages, main
// language first, duplicates dropped ("en-gb", "en" -> "809;409"); languages
// not in our table are left out. Empty when none is known.
std::u16string LanguageListOf(const std::vector<std::string>& languages);

}  // namespace speech
