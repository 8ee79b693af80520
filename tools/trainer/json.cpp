#include "json.h"

#include <cstdio>

namespace trainer {

void Json::Separate() {
  if (needComma_) text_ += ',';
  needComma_ = false;
}

Json& Json::Open(char bracket) {
  Separate();
  text_ += bracket;
  return *this;
}

Json& Json::Close(char bracket) {
  text_ += bracket;
  needComma_ = true;
  return *this;
}

Json& Json::Key(std::string_view key) {
  String(key);
  text_ += ':';
  needComma_ = false;
  return *this;
}

Json& Json::String(std::string_view value) {
  Separate();
  text_ += '"';
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      text_ += escape;
    } else {
      text_ += c;  // UTF-8 passes through
    }
  }
  text_ += '"';
  needComma_ = true;
  return *this;
}

Json& Json::Number(int64_t value) {
  Separate();
  text_ += std::to_string(value);
  needComma_ = true;
  return *this;
}

Json& Json::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
  needComma_ = true;
  return *this;
}

}  // namespace trainer
