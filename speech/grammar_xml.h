#pragma once
// Command grammars in our grammar XML, and the word graph a set of active
// rules spans.
//
// The XML is a small subset of the usual speech-grammar format:
//   <GRAMMAR LANGID="409">
//     <RULE ID="1" NAME="prompt" TOPLEVEL="ACTIVE"> ... </RULE>
//   </GRAMMAR>
// Inside a rule: text (words separated by white space), <P> (a sequence),
// <L> (a choice among its children; bare words in it are choices too),
// <O> (optional content), <RULEREF REFID="n"/> or <RULEREF NAME="x"/>, and
// <TEXTBUFFER/>, which stands for the grammar's word-sequence data (any one
// of its strings, all of that string's words in order).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mediacore/platform/result.h"

namespace speech {

struct GrammarNode {
  enum Kind { Sequence, Choice, Optional, Word, RuleRef, TextBuffer };
  Kind kind = Sequence;
  std::u16string word;     // Word
  uint32_t refId = 0;      // RuleRef by REFID
  std::u16string refName;  // RuleRef by NAME
  std::vector<GrammarNode> children;
};

struct GrammarRule {
  uint32_t id = 0;
  std::u16string name;
  bool topLevel = false;
  bool initiallyActive = false;
  GrammarNode body;  // a Sequence
};

struct GrammarRules {
  uint32_t languageId = 0;
  std::vector<GrammarRule> rules;
  const GrammarRule* Find(uint32_t id) const;
  const GrammarRule* Find(std::u16string_view name) const;
};

// Parses grammar XML. SPERR_INVALID_IMPORT-style failure (E_INVALIDARG) for
// malformed XML, unknown elements, missing or duplicate rule identifiers, and
// references to rules that do not exist.
mediacore::HRESULT ParseGrammarXml(std::string_view xml, GrammarRules& rules);

// A word graph: arcs between numbered states, an arc without a word is a
// null transition. Paths run from `start` to `final`.
struct WordGraph {
  struct Arc {
    int from = 0;
    int to = 0;
    std::u16string word;  // empty: null arc
  };
  int stateCount = 0;
  int start = 0;
  int final = 0;
  std::vector<Arc> arcs;
  bool HasWords() const;
};

// The graph of the given top-level rules (a choice among them), with
// TEXTBUFFER expanded from `wordSequence` (one entry per string). Fails with
// E_INVALIDARG on recursion deeper than the grammar allows, and with S_FALSE
// (empty graph) when the rules span no word at all.
mediacore::HRESULT BuildWordGraph(const GrammarRules& rules,
                                  const std::vector<uint32_t>& activeRules,
                                  const std::vector<std::u16string>& wordSequence,
                                  WordGraph& graph);

// White-space separated words of a text.
std::vector<std::u16string> SplitWords(std::u16string_view text);

}  // namespace speech
