// The registry helpers: one open, one operation, one close; 0 or 1; a failed
// read leaves the output as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/settings.h"
#include "options_fixture.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"

namespace tw::core {
namespace {

// The same key in both character widths: a value written through one form can be read through the
// other.
constexpr char kKeyA[] = "SOFTWARE\\Halvoss\\Twyndor";
constexpr char16_t kKeyW[] = u"SOFTWARE\\Halvoss\\Twyndor";

// Runs the helpers against a map-based registry that counts its open keys. The file and window
// services are null, as the helpers under test do without them.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = builder_.Build();
    system_ = std::make_unique<os::host::HostSystem>(*machine_);
    platform_ = std::make_unique<os::ScopedPlatform>(
        os::Platform{nullptr, &registry_, system_.get(), nullptr});
  }
  // Runs after every test and so also covers the failed reads: a helper that returns early without
  // closing its key is caught here. Tests that open a key themselves must close it too.
  void TearDown() override { EXPECT_EQ(0u, registry_.OpenKeys()); }

  // Stores raw bytes of any type, as another program might have left them.
  void Put(const char16_t* value, uint32_t type, const std::string& bytes) {
    os::HKey key = 0;
    ASSERT_EQ(os::ERROR_SUCCESS,
              registry_.RegCreateKeyEx(os::HKEY_LOCAL_MACHINE, kKeyW, 0, os::KEY_ALL_ACCESS, key,
                                       nullptr));
    // Goes past the write helpers, so type, length and terminator are stored exactly as given.
    registry_.RegSetValueEx(key, value, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
    registry_.RegCloseKey(key);
  }

  os::host::MachineBuilder builder_;
  std::unique_ptr<os::host::Machine> machine_;
  std::unique_ptr<os::host::HostSystem> system_;
  testing::MapRegistry registry_;
  std::unique_ptr<os::ScopedPlatform> platform_;
};

TEST_F(SettingsTest, StringsRoundTripInBothForms) {
  EXPECT_EQ(0, WriteRegStringA(kKeyA, "Position", "10,20"));
  EXPECT_EQ(0, WriteRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"ArchiveLocation",
                               u"D:\\Arch\u00e9 \u0416"));
  std::string a;
  std::u16string w;
  // The value was written as Position; the lower-case name must find it as well.
  EXPECT_EQ(0, ReadRegStringA(os::HKEY_LOCAL_MACHINE, kKeyA, "position", a, 128));
  EXPECT_EQ("10,20", a);
  EXPECT_EQ(0, ReadRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"ArchiveLocation", w, 528));
  EXPECT_EQ(u"D:\\Arch\u00e9 \u0416", w);
  // The 8-bit read goes through the ANSI code page.
  EXPECT_EQ(0, ReadRegStringA(os::HKEY_LOCAL_MACHINE, kKeyA, "ArchiveLocation", a, 528));
  // The e with acute accent is byte 0xe9 in the code page; the Cyrillic letter has no place there
  // and becomes a question mark.
  EXPECT_EQ("D:\\Arch\xe9 ?", a);
}

TEST_F(SettingsTest, StringIsStoredWithItsTerminator) {
  EXPECT_EQ(0, WriteRegStringA(kKeyA, "Status", "1"));
  os::HKey key = 0;
  ASSERT_EQ(os::ERROR_SUCCESS,
            registry_.RegOpenKeyEx(os::HKEY_LOCAL_MACHINE, kKeyW, 0, os::KEY_READ, key));
  uint32_t type = 0;
  uint32_t size = 0;
  // With no data buffer the call returns just the type and the size in bytes.
  EXPECT_EQ(os::ERROR_SUCCESS, registry_.RegQueryValueEx(key, u"Status", &type, nullptr, &size));
  registry_.RegCloseKey(key);
  EXPECT_EQ(os::REG_SZ, type);
  // One digit and the terminator, two bytes each, although the text was given in 8-bit form.
  EXPECT_EQ(4u, size);
}

TEST_F(SettingsTest, FailedReadsLeaveTheOutputAlone) {
  // The lengths are given because the data contains zero bytes, at which a plain literal would
  // end. The four bytes are 42, lowest byte first.
  Put(u"Number", os::REG_DWORD, std::string("\x2a\0\0\0", 4));
  Put(u"Wide", os::REG_QWORD, std::string(8, '\1'));
  Put(u"Short", os::REG_DWORD, std::string("\x2a\0", 2));
  // An octal escape ends after three digits, so \0002 is a zero byte followed by the digit 2. The
  // eight bytes are "123" and its terminator in 16-bit characters.
  Put(u"Text", os::REG_SZ, std::string("1\0002\0003\0\0\0", 8));
  Put(u"Unterminated", os::REG_SZ, std::string("a\0b\0", 4));

  std::u16string w = u"kept";
  std::string a = "kept";
  EXPECT_EQ(1, ReadRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"Missing", w, 100));
  EXPECT_EQ(1, ReadRegStringW(os::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", u"Text", w, 100));
  EXPECT_EQ(1, ReadRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"Number", w, 100));
  // "123" needs four characters with its terminator.
  EXPECT_EQ(1, ReadRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"Text", w, 3));
  EXPECT_EQ(1, ReadRegStringA(os::HKEY_LOCAL_MACHINE, kKeyA, "Text", a, 3));
  EXPECT_EQ(u"kept", w);
  EXPECT_EQ("kept", a);
  // The limit counts the terminator, so four is just enough where three failed.
  EXPECT_EQ(0, ReadRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"Text", w, 4));
  EXPECT_EQ(u"123", w);
  // Two characters stored without a terminator are still read in full.
  EXPECT_EQ(0, ReadRegStringW(os::HKEY_LOCAL_MACHINE, kKeyW, u"Unterminated", w, 4));
  EXPECT_EQ(u"ab", w);

  uint32_t n = 7;
  // Too wide, too short, the wrong type and missing: each read fails and n keeps its 7.
  EXPECT_EQ(1, ReadRegDword(kKeyA, "Wide", n));
  EXPECT_EQ(1, ReadRegDword(kKeyA, "Short", n));
  EXPECT_EQ(1, ReadRegDword(kKeyA, "Text", n));
  EXPECT_EQ(1, ReadRegDword(kKeyA, "Missing", n));
  EXPECT_EQ(7u, n);
  EXPECT_EQ(0, ReadRegDword(kKeyA, "Number", n));
  EXPECT_EQ(42u, n);
}

TEST_F(SettingsTest, FlushNeedsAnExistingKey) {
  // Flushing does not create the key, so it fails until the write below has made it.
  EXPECT_EQ(1, FlushRegKey(os::HKEY_LOCAL_MACHINE, kKeyA));
  EXPECT_EQ(0, WriteRegStringA(kKeyA, "Version", "1.0.0"));
  EXPECT_EQ(0, FlushRegKey(os::HKEY_LOCAL_MACHINE, kKeyA));
}

}  // namespace
}  // namespace tw::core
