#pragma once
// The letters a voice can take. A word in a writing system the voice does not
// read makes the synthesiser switch, in mid-text, to a voice of another
// language; in the installed synthesiser that switch reads freed memory
// (crashing at random) and leaves the rest of the text in the other
// language's accent. So every code point that is neither in the voice's own
// writing systems nor common to all (ASCII, Latin, IPA, diacritics,
// punctuation, currency) becomes a space before the text reaches the
// synthesiser: letters of other scripts, controls, format characters,
// private use, noncharacters, unpaired surrogates, symbols and emoji.
#include <string>
#include <string_view>

namespace speech {

// `utf8` with each code point the voice `engineVoice` ("gmw/en-US",
// "dra/ta+f3") cannot take replaced by one space, so that the synthesiser's
// character positions still match the input; malformed UTF-8 counts as one
// code point per bad sequence, as mediacore::FromUtf8 reads it.
std::string ReadableByVoice(std::string_view utf8, std::string_view engineVoice);

}  // namespace speech
