// The .reg text form: what the builder accepts, what it refuses (naming the
// line), and that the dump reads back to the same tree.
#include "reg_text.h"

#include <gtest/gtest.h>

#include "hive_test_util.h"

namespace tw::regtext {
namespace {

using namespace tw::hive::testing;

TEST(RegText, AcceptsTheFormsOfBothHeadersAndEncodings) {
  const std::string utf8 =
      "REGEDIT4\r\n\r\n; a comment\r\n[HKLM\\S]\r\n@=\"def\"\r\n\"q\\\"uote\"=\"a\\\\b\"\r\n"
      "\"bin\"=hex:01,02,\\\r\n  03\r\n\"exp\"=hex(2):41,00,00,00\r\n\"d\"=dword:0000000A\r\n"
      "[HKLM\\S\\Sub]\r\n[hklm\\s\\SUB\\Deeper]\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : ToUtf16(utf8)) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  for (const std::string& text : {utf8, utf16}) {
    tw::hive::HiveKey root;
    std::string error;
    ASSERT_TRUE(ParseReg(NormalizeRegText(text), u"HKLM\\S", u"ROOT", 5, root, error)) << error;
    ExpectSameTree(root, K(u"ROOT",
                           {Sz(u"", u"def"), Sz(u"q\"uote", u"a\\b"), Bin(u"bin", {1, 2, 3}),
                            Bin(u"exp", {0x41, 0, 0, 0}, 2), Dword(u"d", 10)},
                           {K(u"Sub", {}, {K(u"Deeper")})}));
    EXPECT_EQ(root.subkeys.size(), 1u) << "keys named twice merge";
    EXPECT_EQ(root.subkeys[0].lastWriteTime, 5u);
  }
}

TEST(RegText, RefusesBadTextNamingTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"[R]\n", "line 1"},
      {"REGEDIT4\n\n\"v\"=\"x\"\n", "line 3"},
      {"REGEDIT4\n[R\n", "line 2"},
      {"REGEDIT4\n[Other\\K]\n", "line 2"},
      {"REGEDIT4\n[R]\n\"v\"=dword:123456789\n", "line 3"},
      {"REGEDIT4\n[R]\n\"v\"=hex:1,,2\n", "line 3"},
      {"REGEDIT4\n[R]\n\"v\"=hex:01,\n", "line 3"},
      {"REGEDIT4\n[R]\n\"v\"=hex(zz):01\n", "line 3"},
      {"REGEDIT4\n[R]\n\"v\"=\"unterminated\n", "line 3"},
      {"REGEDIT4\n[R]\n\"v\"=-\n", "line 3"},
      {"REGEDIT4\n[-R]\n", "line 2"},
      {"REGEDIT4\n[R\\\\x]\n", "line 2"},
  };
  for (const Case& c : cases) {
    tw::hive::HiveKey root;
    std::string error;
    EXPECT_FALSE(ParseReg(c.text, u"R", u"R", 0, root, error)) << c.text;
    EXPECT_EQ(error.rfind(c.line, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(RegText, DumpReadsBackToTheSameTree) {
  tw::hive::HiveKey tree = SystemLikeTree();
  tree.subkeys.push_back(K(u"Odd", {Bin(u"sz without end", {'a', 0}, 1), Bin(u"sz with newline", Utf16z(u"a\nb"), 1),
                                    Bin(u"short dword", {1, 2}, 4), Bin(u"long", std::vector<uint8_t>(100, 0xAB)),
                                    Bin(u"type 0x12345", {1}, 0x12345), Sz(u"ключ \"q\"", u"значение\\")}));
  const std::string text = FormatReg(tree, u"HKLM\\SYSTEM");
  tw::hive::HiveKey back;
  std::string error;
  ASSERT_TRUE(ParseReg(text, u"HKLM\\SYSTEM", tree.name, 0, back, error)) << error;
  ExpectSameTree(back, tree);
  EXPECT_NE(text.find("\"sz without end\"=hex(1):61,00\n"), std::string::npos);
  EXPECT_NE(text.find("\"short dword\"=hex(4):01,02\n"), std::string::npos);
}

}  // namespace
}  // namespace tw::regtext
