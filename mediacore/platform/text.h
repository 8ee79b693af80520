#pragma once
// UTF-16 text in fixed buffers of 260 units, as the exports exchange it.
#include <cstddef>
#include <string>
#include <string_view>

namespace mediacore {

inline constexpr size_t kMaxPath = 260;  // units, terminator included

// A string handed in by a host: its buffer is kMaxPath units long and need not
// hold a terminator, so at most kMaxPath - 1 units are read and kept (null
// gives an empty view). Every export that takes a string reads it through this.
std::u16string_view HostText(const char16_t* text);

// Copies at most kMaxPath - 1 units of a NUL-terminated source and terminates.
void CopyText(char16_t (&dest)[kMaxPath], const char16_t* source);
// The same for a bounded view (longer views are cut).
void CopyText(char16_t (&dest)[kMaxPath], std::u16string_view source);
// The same into a host buffer that the caller promises is kMaxPath units long.
void CopyTextOut(char16_t* dest, const char16_t* source);
// dest = first + second ("%s%s"), cut to kMaxPath - 1 units.
void JoinText(char16_t (&dest)[kMaxPath], const char16_t* first, const char16_t* second);
// Length of a NUL-terminated UTF-16 string, reading at most `limit` units.
size_t TextLength(const char16_t* text, size_t limit = kMaxPath);

std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(const char16_t* text);  // null gives ""
std::u16string FromUtf8(std::string_view text);
void CopyText(char16_t (&dest)[kMaxPath], std::string_view utf8);

}  // namespace mediacore
