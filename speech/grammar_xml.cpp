/*
 * Turns a command grammar written in XML into rule trees, then expands the active rules into a
 * graph of word arcs a recognizer can search. Expat calls the handlers as it reads; they keep
 * their place on a stack of open nodes and append rules, phrase nodes and words under the
 * innermost one. References between rules are checked only once the whole text is read, so a rule
 * may refer to a later one. Building the graph is a separate step over the finished rules: each
 * reference is replaced by a copy of the rule's paths, and arcs without a word join the pieces.
 */
#include "speech/grammar_xml.h"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mediacore/platform/text.h"

namespace speech {
namespace {

using mediacore::E_INVALIDARG;
using mediacore::FromUtf8;
using mediacore::HRESULT;
using mediacore::S_FALSE;
using mediacore::S_OK;

constexpr int kMaxRuleDepth = 32;  // rule references nested deeper are taken as recursion

// The no-break space and the ideographic space separate words too, so neither can end up inside a
// word.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00A0' || c == u'\u3000';
}

// Folds ASCII letters only, so element and attribute names match in either case and the bytes of
// other UTF-8 characters stay as they are.
std::string Upper(const char* text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Expat passes names and values alternately, ended by a null, hence the step of two. Only the
// document's side is folded, so `name` must be given in capitals.
const char* Attribute(const char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (Upper(attributes[i]) == name) return attributes[i + 1];
  }
  return nullptr;
}

// Decimal or 0x-hexadecimal rule identifier.
bool ParseNumber(const char* text, uint32_t& value) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text, &end, 0);
  // Anything left after the number rejects it: "12a" fails rather than giving 12. `value` is
  // written only on success, so callers keep their default.
  if (*end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

// What the expat callbacks share during one parse. The pointers in `open` lead into the rules
// being filled, so no container holding an open node may move its elements.
struct Parser {
  GrammarRules* rules = nullptr;
  std::vector<GrammarNode*> open;  // innermost last; empty outside rules
  bool inGrammar = false;
  bool failed = false;
  std::vector<std::string> elements;  // names of open elements

  void Fail() { failed = true; }
  void StartRule(const char** attributes);
  void StartNode(const std::string& name, const char** attributes);
  void Text(std::u16string_view text);
};

void Parser::StartRule(const char** attributes) {
  GrammarRule rule;
  const char* name = Attribute(attributes, "NAME");
  // Either an identifier or a name is enough; an ID that does not parse is passed over when there
  // is a name.
  if (!ParseNumber(Attribute(attributes, "ID"), rule.id) && name == nullptr) return Fail();
  if (name != nullptr) rule.name = FromUtf8(name);
  const char* topLevel = Attribute(attributes, "TOPLEVEL");
  // The attribute's mere presence makes the rule top-level; its value only decides whether the
  // rule starts active, so TOPLEVEL="INACTIVE" still gives a top-level rule.
  rule.topLevel = topLevel != nullptr;
  rule.initiallyActive = topLevel != nullptr && Upper(topLevel) == "ACTIVE";
  for (const GrammarRule& other : rules->rules) {
    // Zero and the empty name mean "not given" and may repeat; a real identifier or name used
    // twice would make references ambiguous.
    if ((rule.id != 0 && other.id == rule.id) || (!rule.name.empty() && other.name == rule.name)) {
      return Fail();
    }
  }
  rules->rules.push_back(std::move(rule));
  open.push_back(&rules->rules.back().body);
}

void Parser::StartNode(const std::string& name, const char** attributes) {
  GrammarNode node;
  if (name == "P") {
    node.kind = GrammarNode::Sequence;
  } else if (name == "L") {
    node.kind = GrammarNode::Choice;
  } else if (name == "O") {
    node.kind = GrammarNode::Optional;
  } else if (name == "TEXTBUFFER") {
    node.kind = GrammarNode::TextBuffer;
  } else if (name == "RULEREF") {
    node.kind = GrammarNode::RuleRef;
    const char* refName = Attribute(attributes, "NAME");
    if (!ParseNumber(Attribute(attributes, "REFID"), node.refId) && refName == nullptr) {
      return Fail();
    }
    if (refName != nullptr) node.refName = FromUtf8(refName);
  } else {
    return Fail();
  }
  GrammarNode* parent = open.back();
  parent->children.push_back(std::move(node));
  // Adding a sibling may move the earlier children, but those are closed by then: `open` holds
  // only the chain of ancestors, and a parent gains no child while one of its children is open.
  open.push_back(&parent->children.back());
}

void Parser::Text(std::u16string_view text) {
  if (open.empty()) {
    // Between rules only the white space of the layout is allowed.
    if (std::any_of(text.begin(), text.end(), [](char16_t c) { return !IsSpace(c); })) Fail();
    return;
  }
  GrammarNode* node = open.back();
  if (node->kind == GrammarNode::TextBuffer || node->kind == GrammarNode::RuleRef) return Fail();
  // Each word becomes a child of its own, so bare text in a Choice gives one alternative per word:
  // "red blue" in an L is red or blue, while a P around it keeps the two in sequence.
  for (std::u16string& word : SplitWords(text)) {
    GrammarNode leaf;
    leaf.kind = GrammarNode::Word;
    leaf.word = std::move(word);
    node->children.push_back(std::move(leaf));
  }
}

void XMLCALL OnStart(void* data, const char* element, const char** attributes) {
  auto* parser = static_cast<Parser*>(data);
  // After a failure expat still reads on to the end; the handlers do nothing more, and
  // ParseGrammarXml looks at the flag afterwards.
  if (parser->failed) return;
  std::string name = Upper(element);
  parser->elements.push_back(name);
  if (name == "GRAMMAR") {
    // The element's own name is already on the stack, so a size of one means it is the outermost.
    if (parser->inGrammar || parser->elements.size() != 1) return parser->Fail();
    parser->inGrammar = true;
    if (const char* langId = Attribute(attributes, "LANGID")) {
      // Read as hexadecimal with or without a prefix: "409" gives 0x409, which is 1033.
      parser->rules->languageId = static_cast<uint32_t>(std::strtoul(langId, nullptr, 16));
    }
  } else if (name == "RULE") {
    if (!parser->inGrammar || !parser->open.empty()) return parser->Fail();
    parser->StartRule(attributes);
  } else if (parser->open.empty()) {
    parser->Fail();  // phrase elements belong in a rule
  } else {
    parser->StartNode(name, attributes);
  }
}

void XMLCALL OnEnd(void* data, const char*) {
  auto* parser = static_cast<Parser*>(data);
  if (parser->failed || parser->elements.empty()) return;
  std::string name = parser->elements.back();
  parser->elements.pop_back();
  // GRAMMAR puts nothing on `open`, while RULE and the phrase elements each put one node there, so
  // the two stacks are popped by different rules.
  if (name != "GRAMMAR" && !parser->open.empty()) parser->open.pop_back();
}

void XMLCALL OnText(void* data, const char* text, int length) {
  auto* parser = static_cast<Parser*>(data);
  if (parser->failed) return;
  parser->Text(FromUtf8(std::string_view(text, static_cast<size_t>(length))));
}

// Walks the tree under `node`. A name takes precedence over an identifier, as it does in
// GraphBuilder::Build, so both settle on the same rule. Recursion between rules is not looked for
// here; the depth limit of Build stops it.
bool ReferencesResolve(const GrammarRules& rules, const GrammarNode& node) {
  if (node.kind == GrammarNode::RuleRef) {
    bool found = node.refName.empty() ? rules.Find(node.refId) != nullptr
                                      : rules.Find(node.refName) != nullptr;
    if (!found) return false;
  }
  return std::all_of(
      node.children.begin(), node.children.end(),
      [&rules](const GrammarNode& child) { return ReferencesResolve(rules, child); });
}

// ---- word graph ----

class GraphBuilder {
 public:
  GraphBuilder(const GrammarRules& rules, const std::vector<std::u16string>& wordSequence,
               WordGraph& graph)
      : rules_(rules), wordSequence_(wordSequence), graph_(graph) {}

  int NewState() { return graph_.stateCount++; }
  void Arc(int from, int to, std::u16string word = {}) {
    graph_.arcs.push_back(WordGraph::Arc{from, to, std::move(word)});
  }
  // Adds paths for `node` from state `from`; returns the state they end in.
  bool Build(const GrammarNode& node, int from, int& to, int depth);

 private:
  bool BuildWords(const std::vector<std::u16string>& words, int from, int to);
  bool BuildChildren(const GrammarNode& node, int from, int& to, int depth);

  const GrammarRules& rules_;
  const std::vector<std::u16string>& wordSequence_;
  WordGraph& graph_;
};

// Chains the words from `from` to `to`, with new states only between them, so that several entries
// can share both ends: "new york" adds one state and two arcs.
bool GraphBuilder::BuildWords(const std::vector<std::u16string>& words, int from, int to) {
  int state = from;
  for (size_t i = 0; i < words.size(); ++i) {
    int next = i + 1 == words.size() ? to : NewState();
    Arc(state, next, words[i]);
    state = next;
  }
  if (words.empty()) Arc(from, to);
  return true;
}

bool GraphBuilder::BuildChildren(const GrammarNode& node, int from, int& to, int depth) {
  int state = from;
  for (const GrammarNode& child : node.children) {
    // `state` is both the start and the result: Build takes `from` by value, so writing `to` does
    // not disturb it. Without children no state is added and the end is the start itself.
    if (!Build(child, state, state, depth)) return false;
  }
  to = state;
  return true;
}

bool GraphBuilder::Build(const GrammarNode& node, int from, int& to, int depth) {
  switch (node.kind) {
    case GrammarNode::Word:
      to = NewState();
      Arc(from, to, node.word);
      return true;
    case GrammarNode::Sequence:
      return BuildChildren(node, from, to, depth);
    case GrammarNode::Optional: {
      if (!BuildChildren(node, from, to, depth)) return false;
      // The arc without a word lets a path skip the content. For "open", an optional "the", then
      // "door", the state after "open" leads to the state before "door" both by "the" and
      // directly.
      Arc(from, to);
      return true;
    }
    case GrammarNode::Choice: {
      // The alternatives leave from the same state and meet again in this one. With no children
      // nothing leads to it, so no path goes through an empty choice.
      to = NewState();
      for (const GrammarNode& child : node.children) {
        int end = 0;
        if (!Build(child, from, end, depth)) return false;
        Arc(end, to);
      }
      return true;
    }
    case GrammarNode::TextBuffer: {
      to = NewState();
      // Each entry of the word sequence is one alternative, spoken whole; blank entries are left
      // out, as they would otherwise let the buffer be skipped.
      for (const std::u16string& entry : wordSequence_) {
        std::vector<std::u16string> words = SplitWords(entry);
        if (!words.empty()) BuildWords(words, from, to);
      }
      return true;
    }
    case GrammarNode::RuleRef: {
      // Active rules start at depth 0, so 32 nested references are expanded and a 33rd fails. A
      // rule that refers to itself always ends here, even from inside an optional part, since
      // expansion does not depend on what is spoken.
      if (depth >= kMaxRuleDepth) return false;
      const GrammarRule* rule =
          node.refName.empty() ? rules_.Find(node.refId) : rules_.Find(node.refName);
      return rule != nullptr && Build(rule->body, from, to, depth + 1);
    }
  }
  return false;
}

// Whether a word can be reached from the start and still lead to the final state.
bool AnyWordOnAPath(const WordGraph& graph) {
  auto inside = [&](int state) { return state >= 0 && state < graph.stateCount; };
  if (!inside(graph.start) || !inside(graph.final)) return false;  // an empty graph
  std::vector<char> forward(static_cast<size_t>(graph.stateCount), 0);
  std::vector<char> backward(static_cast<size_t>(graph.stateCount), 0);
  forward[static_cast<size_t>(graph.start)] = 1;
  backward[static_cast<size_t>(graph.final)] = 1;
  // Spreads both marks along the arcs until a pass changes nothing, because arcs are in no order
  // that would let one pass do. Marks are never taken back, so it ends even if the graph has
  // loops. The states of every arc must lie below stateCount, as they index the marks directly.
  for (bool changed = true; changed;) {
    changed = false;
    for (const WordGraph::Arc& arc : graph.arcs) {
      if (forward[arc.from] && !forward[arc.to]) {
        forward[arc.to] = 1;
        changed = true;
      }
      if (backward[arc.to] && !backward[arc.from]) {
        backward[arc.from] = 1;
        changed = true;
      }
    }
  }
  return std::any_of(graph.arcs.begin(), graph.arcs.end(), [&](const WordGraph::Arc& arc) {
    return !arc.word.empty() && forward[arc.from] && backward[arc.to];
  });
}

}  // namespace

// Zero stands for "no identifier" and finds nothing. The pointer leads into `rules` and holds only
// until that vector changes.
const GrammarRule* GrammarRules::Find(uint32_t id) const {
  for (const GrammarRule& rule : rules) {
    if (rule.id == id && id != 0) return &rule;
  }
  return nullptr;
}

const GrammarRule* GrammarRules::Find(std::u16string_view name) const {
  for (const GrammarRule& rule : rules) {
    if (!name.empty() && rule.name == name) return &rule;
  }
  return nullptr;
}

std::vector<std::u16string> SplitWords(std::u16string_view text) {
  std::vector<std::u16string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

HRESULT ParseGrammarXml(std::string_view xml, GrammarRules& rules) {
  rules = GrammarRules{};
  // Rules are appended while nodes point into them: reserve so they never move.
  rules.rules.reserve(std::count(xml.begin(), xml.end(), '<'));
  Parser parser;
  parser.rules = &rules;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> expat(XML_ParserCreate("UTF-8"),
                                                                     &XML_ParserFree);
  if (!expat) return mediacore::E_OUTOFMEMORY;
  XML_SetUserData(expat.get(), &parser);
  XML_SetElementHandler(expat.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(expat.get(), OnText);
  bool parsed =
      XML_Parse(expat.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  // Well-formed XML is not enough: the handlers may have refused its content, and a document
  // without a GRAMMAR element is no grammar.
  bool resolved = parsed && !parser.failed && parser.inGrammar &&
                  std::all_of(rules.rules.begin(), rules.rules.end(), [&](const GrammarRule& rule) {
                    return ReferencesResolve(rules, rule.body);
                  });
  if (resolved) return S_OK;
  // The rules read before the failure are dropped, so the caller never sees half a grammar.
  rules = GrammarRules{};
  return E_INVALIDARG;
}

bool WordGraph::HasWords() const { return AnyWordOnAPath(*this); }

// S_FALSE, a success code, says that no word can be spoken, as when no rule is active or the only
// one needs an empty word sequence; callers must tell it from S_OK.
HRESULT BuildWordGraph(const GrammarRules& rules, const std::vector<uint32_t>& activeRules,
                       const std::vector<std::u16string>& wordSequence, WordGraph& graph) {
  graph = WordGraph{};
  GraphBuilder builder(rules, wordSequence, graph);
  graph.start = builder.NewState();
  graph.final = builder.NewState();
  for (uint32_t id : activeRules) {
    const GrammarRule* rule = rules.Find(id);
    // Unknown identifiers and rules that are not top-level are passed over without an error; the
    // latter still count where another rule refers to them.
    if (rule == nullptr || !rule->topLevel) continue;
    int end = 0;
    if (!builder.Build(rule->body, graph.start, end, 0)) {
      graph = WordGraph{};
      return E_INVALIDARG;
    }
    // Each rule ends in a state of its own, joined here to the single final state; the arcs do not
    // record which rule they came from.
    builder.Arc(end, graph.final);
  }
  return graph.HasWords() ? S_OK : S_FALSE;
}

}  // namespace speech
