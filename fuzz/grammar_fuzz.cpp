// The grammar XML loader and the word graph of its rules, with the first
// line as the TEXTBUFFER words.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "mediacore/platform/text.h"
#include "speech/grammar_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [words, xml] = fuzz::FirstLine(fuzz::Text(data, size));
  speech::GrammarRules rules;
  if (speech::ParseGrammarXml(xml, rules) != mediacore::S_OK) return 0;
  std::vector<uint32_t> active;
  for (const speech::GrammarRule& rule : rules.rules) {
    if (rule.topLevel) active.push_back(rule.id);
  }
  speech::WordGraph graph;
  speech::BuildWordGraph(rules, active, speech::SplitWords(mediacore::FromUtf8(words)), graph);
  graph.HasWords();
  return 0;
}
