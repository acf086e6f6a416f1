#include "reg_text.h"

#include <cstdio>
#include <vector>


namespace tw::regtext {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 9;
    uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra <= 3;
    for (size_t k = 1; ok && k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
      }
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

namespace {

using tw::hive::HiveKey;
using tw::hive::HiveValue;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr size_t kHexBytesPerLine = 25;

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  for (char c : ToUtf8(text)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Text values are shown as text only when the text reads back to the same
// bytes: one terminating NUL, no other NUL, nothing that breaks a line.
bool AsPlainText(const HiveValue& value, std::u16string& text) {
  if (value.type != kRegSz || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  text.clear();
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    text.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  if (text.back() != 0) return false;
  text.pop_back();
  for (char16_t c : text) {
    if (c == 0 || c == u'\r' || c == u'\n' || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

void FormatValue(const HiveValue& value, std::string& out) {
  std::string line = value.name.empty() ? std::string("@") : Quote(value.name);
  line += '=';
  std::u16string text;
  if (AsPlainText(value, text)) {
    out += line + Quote(text) + "\n";
    return;
  }
  if (value.type == kRegDword && value.data.size() == 4) {
    char buf[16];
    const uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                       (static_cast<uint32_t>(value.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    out += line + buf + "\n";
    return;
  }
  if (value.type == kRegBinary) {
    line += "hex:";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
    line += buf;
  }
  for (size_t i = 0; i < value.data.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", value.data[i]);
    line += buf;
    if (i + 1 < value.data.size()) {
      line += ',';
      if ((i + 1) % kHexBytesPerLine == 0) line += "\\\n  ";
    }
  }
  out += line + "\n";
}

void FormatKey(const HiveKey& key, const std::u16string& path, std::string& out) {
  out += "\n[" + ToUtf8(path) + "]\n";
  for (const HiveValue& value : key.values) FormatValue(value, out);
  for (const HiveKey& child : key.subkeys) FormatKey(child, path + u"\\" + child.name, out);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A quoted string at the start of s (escapes \\ and \"); s moves past it.
bool TakeQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  std::string digits;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\\' || c == '\r' || c == '\n') continue;
    if (c == ',') {
      if (digits.empty()) return false;
      digits.push_back(',');
      continue;
    }
    if (HexDigit(c) < 0) return false;
    digits.push_back(c);
  }
  size_t i = 0;
  while (i < digits.size()) {
    size_t j = digits.find(',', i);
    if (j == std::string::npos) j = digits.size();
    const std::string_view byte(digits.data() + i, j - i);
    if (byte.empty() || byte.size() > 2) return false;
    int v = 0;
    for (char c : byte) v = v * 16 + HexDigit(c);
    out.push_back(static_cast<uint8_t>(v));
    i = j + 1;
    if (j + 1 == digits.size()) return false;  // trailing comma
  }
  return true;
}

bool ParseData(std::string_view s, HiveValue& value) {
  if (!s.empty() && s.front() == '"') {
    std::string text;
    if (!TakeQuoted(s, text) || !Trim(s).empty()) return false;
    value.type = kRegSz;
    value.data.clear();
    for (char16_t c : ToUtf16(text)) {
      value.data.push_back(static_cast<uint8_t>(c));
      value.data.push_back(static_cast<uint8_t>(c >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return true;
  }
  if (s.substr(0, 6) == "dword:") {
    const std::string_view digits = s.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return false;
      v = v * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    value.type = kRegDword;
    value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (s.substr(0, 4) == "hex:") {
    value.type = kRegBinary;
    return ParseHexBytes(s.substr(4), value.data);
  }
  if (s.substr(0, 4) == "hex(") {
    const size_t close = s.find("):");
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    uint32_t type = 0;
    for (char c : s.substr(4, close - 4)) {
      if (HexDigit(c) < 0) return false;
      type = type * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    value.type = type;
    return ParseHexBytes(s.substr(close + 2), value.data);
  }
  return false;
}

bool StartsWithIgnoringCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() &&
         tw::hive::CompareHiveNames(s.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

std::string FormatReg(const HiveKey& root, std::u16string_view prefix) {
  std::string out = "Windows Registry Editor Version 5.00\n";
  FormatKey(root, std::u16string(prefix), out);
  return out;
}

std::string NormalizeRegText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                           (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return ToUtf8(wide);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  return std::string(bytes);
}

std::u16string FirstKeyPrefix(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(at, end - at));
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view path = line.substr(1, line.size() - 2);
      return ToUtf16(path.substr(0, path.find('\\')));
    }
    at = end + 1;
  }
  return {};
}

bool ParseReg(std::string_view text, std::u16string_view prefix, std::u16string_view rootName,
              uint64_t lastWriteTime, HiveKey& root, std::string& error) {
  root = HiveKey{};
  root.name = std::u16string(rootName);
  root.lastWriteTime = lastWriteTime;
  HiveKey* current = nullptr;
  bool sawHeader = false;
  size_t lineNumber = 0;
  size_t at = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++lineNumber;
    std::string line(Trim(text.substr(at, end - at)));
    at = end + 1;
    // Hex data continues over lines that end with a backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
           at <= text.size()) {
      line.pop_back();
      size_t next = text.find('\n', at);
      if (next == std::string_view::npos) next = text.size();
      ++lineNumber;
      line += Trim(text.substr(at, next - at));
      at = next + 1;
    }
    if (line.empty() || line.front() == ';') continue;
    if (!sawHeader) {
      if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") {
        return fail("not a .reg file header");
      }
      sawHeader = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fail("key line without closing bracket");
      if (line.size() > 1 && line[1] == '-') return fail("key deletion is not supported");
      const std::u16string path = ToUtf16(line.substr(1, line.size() - 2));
      if (!StartsWithIgnoringCase(path, prefix)) return fail("key outside the prefix");
      std::u16string_view rest = std::u16string_view(path).substr(prefix.size());
      if (!rest.empty() && rest.front() != u'\\') return fail("key outside the prefix");
      current = &root;
      while (!rest.empty()) {
        rest.remove_prefix(1);
        if (rest.empty()) break;  // "[prefix\\]" names the root as well
        const size_t cut = rest.find(u'\\');
        const std::u16string_view name = rest.substr(0, cut);
        if (name.empty()) return fail("empty key name");
        HiveKey* child = tw::hive::FindSubkey(*current, name);
        if (child == nullptr) {
          HiveKey created;
          created.name = std::u16string(name);
          created.lastWriteTime = lastWriteTime;
          current->subkeys.push_back(std::move(created));
          child = &current->subkeys.back();
        }
        current = child;
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut);
      }
      continue;
    }
    if (current == nullptr) return fail("value before any key");
    std::string_view s = line;
    HiveValue value;
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else {
      std::string name;
      if (!TakeQuoted(s, name)) return fail("bad value name");
      value.name = ToUtf16(name);
    }
    s = Trim(s);
    if (s.empty() || s.front() != '=') return fail("missing '=' after the value name");
    s = Trim(s.substr(1));
    if (s == "-") return fail("value deletion is not supported");
    if (!ParseData(s, value)) return fail("bad value data");
    bool replaced = false;
    for (HiveValue& existing : current->values) {
      if (tw::hive::CompareHiveNames(existing.name, value.name) == 0) {
        existing = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) current->values.push_back(std::move(value));
  }
  if (!sawHeader) return fail("not a .reg file header");
  return true;
}

}  // namespace tw::regtext
