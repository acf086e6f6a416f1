// Unicode helpers that need no operating system: UTF-8 and UTF-16 both ways
// and ASCII-only case folding, as file names compare on Windows.
#pragma once
#include <string>
#include <string_view>

namespace tw::os {

// Unpaired surrogates are written as their three-byte forms, so that every
// UTF-16 name survives a round trip (the log writes names this way too).
std::string Utf16ToUtf8(std::u16string_view text);
// Invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

char16_t AsciiLower(char16_t c);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace tw::os
