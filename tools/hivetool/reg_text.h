// The .reg text form of a hive tree, both ways.
//
// Text is UTF-8 (a UTF-16LE file with its byte-order mark is accepted too).
// Every key is written as "[prefix\path]", the root as "[prefix]"; values in
// the forms "name"="text", dword:, hex:, hex(N):, and "@" for the default
// value. Lines of hex data are continued with a trailing backslash.
#pragma once
#include <string>
#include <string_view>

#include "registry/hive_model.h"

namespace tw::regtext {

std::string FormatReg(const tw::hive::HiveKey& root, std::u16string_view prefix);

// Builds a tree from text. Every key path must start with prefix (compared
// ignoring case); the rest is the path below the root, whose name becomes
// rootName. Keys named more than once merge. Every key gets lastWriteTime.
// False with a message naming the line on bad text.
bool ParseReg(std::string_view text, std::u16string_view prefix, std::u16string_view rootName,
              uint64_t lastWriteTime, tw::hive::HiveKey& root, std::string& error);

// UTF-8 and UTF-16 both ways (invalid UTF-8 bytes become U+FFFD).
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// The first path component of the first key line, or empty.
std::u16string FirstKeyPrefix(std::string_view text);

// Text as UTF-8, converting a UTF-16LE file with its byte-order mark.
std::string NormalizeRegText(std::string_view bytes);

}  // namespace tw::regtext
