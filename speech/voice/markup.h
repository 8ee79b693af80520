#pragma once
// The markup a voice understands in spoken text.
//
// `<pron sym="h ax l ow"/>` (or `<pron sym="...">words</pron>`, the words then
// being replaced) speaks exactly the phones listed: symbols of our phone set
// separated by spaces, each optionally followed by a stress digit 1 (primary)
// or 2 (secondary), which may also stand alone after its phone. The five XML
// entities are decoded in text and attribute. Everything else, tags included,
// is spoken as text: nothing in it can make the synthesiser read a file, a URL
// or its own control sequences.
#include <optional>
#include <string>
#include <string_view>

namespace speech {

// The synthesiser's input (UTF-8, phones inside [[...]]) for a text; nothing
// when a pron element holds a symbol outside the phone set.
std::optional<std::string> TranslateSpokenText(std::u16string_view text);

// Text with the five XML special characters written as entities, as it must
// stand inside an attribute or element of the markup.
std::u16string EscapeForMarkup(std::u16string_view text);

// The synthesiser's phoneme string for a list of phone symbols as the sym
// attribute holds them; nothing for an unknown symbol.
std::optional<std::string> PhonemesOfSymbols(std::string_view symbols);

}  // namespace speech
