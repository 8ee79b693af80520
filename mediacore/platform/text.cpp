/*
 * Converts text between UTF-16 and UTF-8 and copies UTF-16 into fixed buffers of kMaxPath units.
 * The copying functions cut at kMaxPath - 1 units, which leaves room for the terminator they add.
 * Conversion works one code point at a time and puts U+FFFD in place of malformed input instead of
 * failing.
 */
#include "mediacore/platform/text.h"

#include <algorithm>

namespace mediacore {

size_t TextLength(const char16_t* text, size_t limit) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < limit && text[n] != u'\0') ++n;
  return n;
}

void CopyTextOut(char16_t* dest, const char16_t* source) {
  size_t n = TextLength(source, kMaxPath - 1);
  std::copy_n(source, n, dest);
  dest[n] = u'\0';
}

void CopyText(char16_t (&dest)[kMaxPath], const char16_t* source) { CopyTextOut(dest, source); }

std::u16string_view HostText(const char16_t* text) {
  return std::u16string_view(text == nullptr ? u"" : text, TextLength(text, kMaxPath - 1));
}

// Copies by the length of the view, so unlike the pointer overload it does not stop at a NUL
// inside the text.
void CopyText(char16_t (&dest)[kMaxPath], std::u16string_view source) {
  size_t n = std::min(source.size(), kMaxPath - 1);
  std::copy_n(source.data(), n, dest);
  dest[n] = u'\0';
}

void JoinText(char16_t (&dest)[kMaxPath], const char16_t* first, const char16_t* second) {
  size_t a = TextLength(first, kMaxPath - 1);
  // The second part gets only the room the first leaves: after 200 units, at most 59 more fit, and
  // the terminator lands in dest[259].
  size_t b = TextLength(second, kMaxPath - 1 - a);
  // Joining in a separate string lets dest also be one of the two sources.
  std::u16string joined(first, a);
  joined.append(second, b);
  std::copy(joined.begin(), joined.end(), dest);
  dest[joined.size()] = u'\0';
}

std::string ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return ToUtf8(std::u16string_view(text, n));
}

static void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    bool high = cp >= 0xD800 && cp < 0xDC00;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and
      // the increment skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed input yields U+FFFD.
static char32_t NextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  // The lead byte tells how many continuation bytes follow; -1 marks a continuation byte with no
  // lead.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || lead > 0xF4) return 0xFFFD;
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three extra
  // bytes. E2 82 AC starts with 2, goes to 0x82 and ends as 0x20AC.
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so decoding resumes with it: C3 41 yields U+FFFD and
    // then the letter A.
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  return cp > 0x10FFFF ? 0xFFFD : cp;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

void CopyText(char16_t (&dest)[kMaxPath], std::string_view utf8) {
  std::u16string wide = FromUtf8(utf8);
  // Going through the NUL-terminated overload ends the text at its first NUL.
  CopyText(dest, wide.c_str());
}

}  // namespace mediacore
