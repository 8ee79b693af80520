/*
 * Builds voice tokens from either the voices the synthesiser lists or the voice files of a folder.
 * Engine voices are filtered, given a language list and turned into tokens directly, while folder
 * files are read whole and go through the line parser. Both paths form ids with the same prefix
 * and use the same value name for the synthesiser's voice. Registration falls back to the engine
 * path only when no source is passed.
 */
#include "speech/voice/voice_tokens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mediacore/platform/text.h"
#include "speech/language.h"
#include "speech/voice/engine.h"

namespace speech {
namespace {

using mediacore::FromUtf8;

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but whitespace ends here; otherwise npos would reach substr as a start
  // position, which throws.
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool IsAttributeName(const std::string& key) {
  return key == "Name" || key == "Gender" || key == "Language" || key == "Age" || key == "Vendor";
}

std::u16string TokenIdFor(const std::u16string& name) {
  return std::u16string(kVoicesCategory) + u"\\Tokens\\" + name;
}

std::vector<TokenData> TokensFromFolder(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error_code, a folder that cannot be opened gives an empty range, and so no tokens,
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".voice") files.push_back(entry.path());
  }
  // Directory iteration order is unspecified, so the sort is what makes the token order
  // repeatable.
  std::sort(files.begin(), files.end());
  std::vector<TokenData> tokens;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The file name without its extension ends the id, so "a.voice" gives an id ending in
    // "\Tokens\a".
    tokens.push_back(ParseVoiceFile(TokenIdFor(FromUtf8(path.stem().string())), text.str()));
  }
  return tokens;
}

// "English_(America)" -> "English (America)".
std::string DisplayName(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

TokenData TokenForVoice(const std::string& identifier, const std::string& name,
                        const char16_t* gender, const std::u16string& languages) {
  TokenData token;
  token.id = TokenIdFor(FromUtf8(identifier));
  token.values[u""] = FromUtf8(name) + u" (espeak-ng)";
  token.values[kVoiceEngineValue] = FromUtf8(identifier);
  TokenValues& attributes = token.keys[kAttributesKey];
  attributes[u"Name"] = FromUtf8(name);
  attributes[u"Gender"] = gender;
  attributes[u"Age"] = u"Adult";
  attributes[u"Vendor"] = u"espeak-ng";
  attributes[u"Language"] = languages;
  return token;
}

// Mbrola voices need an external synthesiser we do not ship; they are left out.
bool IsUsable(const EngineVoice& voice) {
  // The check for an empty language list also protects the front() call in TokensFromEngine.
  return voice.identifier.substr(0, 3) != "mb/" && !voice.languages.empty();
}

std::vector<TokenData> TokensFromEngine() {
  std::vector<TokenData> tokens;
  for (const EngineVoice& voice : ListEngineVoices()) {
    if (!IsUsable(voice)) continue;
    std::u16string languages = LanguageListOf(voice.languages);
    if (languages.empty()) continue;
    std::string name = DisplayName(voice.name);
    bool female = voice.gender == 2;
    tokens.push_back(
        TokenForVoice(voice.identifier, name, female ? u"Female" : u"Male", languages));
    // A female variant of each English voice, for learners who prefer one.
    if (!female && voice.languages.front().substr(0, 2) == "en") {
      // The suffix goes into both the id and the engine value, so the variant gets an id different
      // from that of the voice it is based on.
      tokens.push_back(
          TokenForVoice(voice.identifier + "+f3", name + " female", u"Female", languages));
    }
  }
  return tokens;
}

}  // namespace

TokenData ParseVoiceFile(const std::u16string& id, const std::string& text) {
  TokenData token;
  token.id = id;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The files are read in binary mode, so this trim also removes the '\r' of CRLF line ends.
    line = Trim(line);
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // Only the first '=' splits the line: "Description=a=b" gives the value "a=b". Unknown keys
    // are ignored, and a repeated key keeps its last value.
    std::string key = Trim(line.substr(0, equals));
    std::u16string value = FromUtf8(Trim(line.substr(equals + 1)));
    if (IsAttributeName(key)) {
      token.keys[kAttributesKey][FromUtf8(key)] = value;
    } else if (key == "Description") {
      token.values[u""] = value;
    } else if (key == "Voice") {
      token.values[kVoiceEngineValue] = value;
    }
  }
  return token;
}

std::u16string LanguageListOf(const std::vector<std::string>& languages) {
  std::vector<uint32_t> ids;
  for (const std::string& language : languages) {
    size_t dash = language.find('-');
    // Without a dash, npos makes substr take the whole string, so "en" is looked up with an empty
    // country.
    std::string iso = language.substr(0, dash);
    // "en-gb-x-rp": the region is the second part only.
    std::string country = dash == std::string::npos ? "" : language.substr(dash + 1);
    // For "en-gb-x-rp" the dash is at 2, which leaves "gb-x-rp"; this cuts it to "gb", and the
    // next step makes it "GB".
    country = country.substr(0, country.find('-'));
    std::transform(country.begin(), country.end(), country.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    uint32_t id = LanguageIdFromIsoNames(iso, country);
    // A main language we have no identifier for would be misfiled under another.
    if (id == 0 && ids.empty()) return {};
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  std::string list;
  for (uint32_t id : ids) {
    char hex[16];
    // The first id gets no separator. At most ';', eight hex digits and the terminator are
    // written, 10 of the 16 bytes.
    std::snprintf(hex, sizeof hex, "%s%X", list.empty() ? "" : ";", id);
    list += hex;
  }
  return FromUtf8(list);
}

std::vector<TokenData> EngineVoiceTokens() { return TokensFromEngine(); }

std::vector<TokenData> FolderVoiceTokens(const std::string& folder) {
  return TokensFromFolder(folder);
}

void RegisterVoiceTokens(TokenSource source) {
  if (source)
    RegisterTokenSource(kVoicesCategory, source);
  else
    RegisterTokenSourceUnlessSet(kVoicesCategory, &EngineVoiceTokens);
}

}  // namespace speech
