#pragma once
// A small writer of one JSON value on standard output.
#include <cstdint>
#include <string>
#include <string_view>

namespace trainer {

class Json {
 public:
  Json& Open(char bracket);   // '{' or '['
  Json& Close(char bracket);  // '}' or ']'
  Json& Key(std::string_view key);
  Json& String(std::string_view value);
  Json& Number(int64_t value);
  Json& Bool(bool value);
  // The text written so far.
  const std::string& Text() const { return text_; }

 private:
  void Separate();
  std::string text_;
  bool needComma_ = false;
};

}  // namespace trainer
