// What the program relies on from the running registry, checked against the
// simulated machine natively and against the real registry under Wine, in a
// scratch key HKCU\Software\TwyndorTest\<unique> removed afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

#ifdef _WIN32
#include "platform/win32/win32_platform.h"
#else
#include "platform/host/host_registry.h"
#include "platform/host/machine_builder.h"
#include "registry/hive_model.h"
#endif

namespace tw::os {
namespace {

// The bytes of a registry string: UTF-16 with its terminator, which is the pair of zero bytes left
// over from the fill. "TWYNDOR" has 7 characters and gives (7 + 1) * 2 = 16 bytes.
std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.data(), text.size() * 2);
  return bytes;
}

// The number's four bytes as they lie in memory; on a little-endian machine 7 becomes 07 00 00 00.
std::vector<uint8_t> Dword(uint32_t v) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &v, 4);
  return bytes;
}

// The tests see only reg_, the open key scratch_ and the helpers below, so the same test bodies
// run against either registry. SetUp decides which one reg_ points to and makes a new scratch key
// for each test.
class RegistryContract : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Static, so that it is still there when TearDown and later tests use it.
    static win32::Win32Registry real;
    reg_ = &real;
#else
    // The user's hive, so that HKCU is a real hive as on Windows.
    builder_.AddVolume('C');
    // A hive with nothing but an empty root key. The bytes travel in a std::string, which may
    // contain zeros because the length is passed along by the iterators.
    const auto image = tw::hive::BuildHive(tw::hive::HiveKey{});
    builder_.Hive(u"HKCU", u"C:\\Users\\Test\\NTUSER.DAT", std::string(image.begin(), image.end()));
    machine_ = builder_.Build();
    std::string error;
    host_ = host::HostRegistry::Create(*machine_, error);
    // A failure leaves SetUp at once with reg_ still null, which TearDown looks for.
    ASSERT_TRUE(host_) << error;
    reg_ = host_.get();
#endif
    std::random_device random;
    // The random part keeps runs that share one real registry apart.
    scratchPath_ = u"Software\\TwyndorTest\\" + Utf8ToUtf16(std::to_string(random()));
    uint32_t disposition = 0;
    // Creates the missing keys along the path in the same call. The disposition tells of the last
    // one, so "new" below proves that the scratch key holds nothing from another run.
    ASSERT_EQ(reg_->RegCreateKeyEx(HKEY_CURRENT_USER, scratchPath_.c_str(), 0, KEY_ALL_ACCESS,
                                   scratch_, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  }

  // Closes the scratch handle, removes the tree below it, then the shared parent if nobody else is
  // using it.
  void TearDown() override {
    if (!reg_) return;
    if (scratch_) reg_->RegCloseKey(scratch_);
    // Goes by path from HKEY_CURRENT_USER, as scratch_ is already closed.
    DeleteTree(HKEY_CURRENT_USER, scratchPath_);
    HKey parent = 0;
    if (reg_->RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\TwyndorTest", 0, KEY_READ, parent) ==
        ERROR_SUCCESS) {
      std::u16string name;
      // Another run may have its scratch key under the same parent; having no subkey at index 0
      // means there is none.
      const bool empty = reg_->RegEnumKeyEx(parent, 0, name) == ERROR_NO_MORE_ITEMS;
      reg_->RegCloseKey(parent);
      if (empty) reg_->RegDeleteKey(HKEY_CURRENT_USER, u"Software\\TwyndorTest");
    }
  }

  // RegDeleteKey refuses a key that has subkeys, so the children go first, depth first. A path
  // that cannot be opened is skipped silently.
  void DeleteTree(HKey root, const std::u16string& path) {
    HKey key = 0;
    if (reg_->RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, key) != ERROR_SUCCESS) return;
    std::vector<std::u16string> children;
    std::u16string name;
    // All names are collected before anything is deleted, because each deletion would move the
    // later keys to lower indexes and the loop would miss some.
    for (uint32_t i = 0; reg_->RegEnumKeyEx(key, i, name) == ERROR_SUCCESS; ++i) children.push_back(name);
    reg_->RegCloseKey(key);
    for (const auto& child : children) DeleteTree(root, path + u"\\" + child);
    reg_->RegDeleteKey(root, path.c_str());
  }

  // Opens or creates a key below the scratch key; the caller closes the handle. It uses EXPECT
  // because the ASSERT macros need a function that returns void, so after a failure the test goes
  // on with whatever key holds.
  HKey Create(const char16_t* subKey, uint32_t sam = KEY_ALL_ACCESS) {
    HKey key = 0;
    EXPECT_EQ(reg_->RegCreateKeyEx(scratch_, subKey, 0, sam, key, nullptr), ERROR_SUCCESS)
        << Utf16ToUtf8(subKey);
    return key;
  }

  // Returns the code instead of checking it, since several tests expect the call to fail.
  uint32_t Set(HKey key, const char16_t* name, uint32_t type, const std::vector<uint8_t>& data) {
    return reg_->RegSetValueEx(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }

  // Not owned: it points to the static registry or to the one in host_.
  Registry* reg_ = nullptr;
  HKey scratch_ = 0;
  std::u16string scratchPath_;
#ifndef _WIN32
  // Declared in the order in which they depend on each other. Destruction runs backwards, so the
  // registry goes before its machine and the machine before the builder.
  host::MachineBuilder builder_;
  std::unique_ptr<host::Machine> machine_;
  std::unique_ptr<host::HostRegistry> host_;
#endif
};

TEST_F(RegistryContract, ValuesKeepTypeAndBytes) {
  struct Case {
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Covers a value with no bytes, strings with zeros inside and the unnamed default value. The
  // REG_EXPAND_SZ text has to come back with %SystemRoot% unexpanded.
  const Case cases[] = {
      {u"Text", REG_SZ, Sz(u"C:\\Windows")},
      {u"Expand", REG_EXPAND_SZ, Sz(u"%SystemRoot%\\twyndor.arc")},
      {u"Number", REG_DWORD, Dword(0xDEADBEEF)},
      {u"Blob", REG_BINARY, {0, 1, 2, 0xFF}},
      {u"Empty", REG_BINARY, {}},
      {u"List", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"Wide", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"", REG_SZ, Sz(u"default")},
  };
  // All values are written before the first is read, so one that overwrote another would be
  // noticed.
  for (const Case& c : cases) ASSERT_EQ(Set(scratch_, c.name, c.type, c.data), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    uint32_t type = 0;
    uint8_t buffer[64] = {};
    // Goes in as the room in the buffer and comes back as the bytes stored, so it is set anew for
    // each value. The longest case, 24 characters and a terminator, takes 50 of the 64 bytes.
    uint32_t size = sizeof buffer;
    ASSERT_EQ(reg_->RegQueryValueEx(scratch_, c.name, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), c.data);
  }
  // A null name is the default value too.
  uint32_t size = 0;
  ASSERT_EQ(reg_->RegQueryValueEx(scratch_, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, Sz(u"default").size());
}

TEST_F(RegistryContract, QuerySizeProtocol) {
  // 16 bytes, against which the buffers below are none, too short and just right.
  const auto data = Sz(u"TWYNDOR");
  ASSERT_EQ(Set(scratch_, u"Name", REG_SZ, data), ERROR_SUCCESS);
  uint32_t type = 0, size = 0;
  // No buffer: the size needed.
  ASSERT_EQ(reg_->RegQueryValueEx(scratch_, u"Name", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(type, REG_SZ);
  // A short buffer: ERROR_MORE_DATA and the size needed.
  uint8_t small[4];
  // The query above left the needed size here, so it must be set to the real room before a buffer
  // is passed.
  size = sizeof small;
  EXPECT_EQ(reg_->RegQueryValueEx(scratch_, u"Name", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, data.size());
  // Exactly large enough.
  std::vector<uint8_t> exact(data.size());
  size = static_cast<uint32_t>(exact.size());
  ASSERT_EQ(reg_->RegQueryValueEx(scratch_, u"Name", nullptr, exact.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(exact, data);
  // A missing name is reported as such even when only the size is asked for.
  EXPECT_EQ(reg_->RegQueryValueEx(scratch_, u"Absent", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryContract, NamesIgnoreCaseAndKeepTheirSpelling) {
  // One call makes both levels, and the spelling used here is the one expected at the end.
  HKey key = Create(u"MixedCase\\Inner");
  ASSERT_EQ(Set(key, u"ValueName", REG_DWORD, Dword(7)), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"VALUENAME", REG_DWORD, Dword(8)), ERROR_SUCCESS);  // the same value
  reg_->RegCloseKey(key);

  // Every part of the path is matched without regard to case.
  ASSERT_EQ(reg_->RegOpenKeyEx(scratch_, u"mixedcase\\INNER", 0, KEY_READ, key), ERROR_SUCCESS);
  std::u16string name;
  uint32_t type = 0, size = 4;
  uint8_t data[4];
  ASSERT_EQ(reg_->RegEnumValue(key, 0, name, &type, data, &size), ERROR_SUCCESS);
  // The second write replaced the data but not the name: the spelling stays that of the first
  // write.
  EXPECT_EQ(name, u"ValueName");
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), Dword(8));
  // Nothing at index 1 proves that the two spellings did not make two values.
  EXPECT_EQ(reg_->RegEnumValue(key, 1, name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  reg_->RegCloseKey(key);
  ASSERT_EQ(reg_->RegEnumKeyEx(scratch_, 0, name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"MixedCase");
}

TEST_F(RegistryContract, EnumerationListsEverythingOnceThenNoMoreItems) {
  // Created out of order on purpose. The expected list is sorted without regard to case; by plain
  // character codes "Beta" would come before "alpha".
  for (const char16_t* n : {u"Beta", u"alpha", u"Gamma"}) reg_->RegCloseKey(Create(n));
  std::vector<std::u16string> keys;
  std::u16string name;
  // Declared outside the loop because the check after it needs the index that ended the loop, here
  // 3.
  uint32_t i = 0;
  for (; reg_->RegEnumKeyEx(scratch_, i, name) == ERROR_SUCCESS; ++i) keys.push_back(name);
  EXPECT_EQ(reg_->RegEnumKeyEx(scratch_, i, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"alpha", u"Beta", u"Gamma"}));

  ASSERT_EQ(Set(scratch_, u"Long", REG_BINARY, std::vector<uint8_t>(100, 0xAB)), ERROR_SUCCESS);
  uint8_t small[10];
  uint32_t size = sizeof small, type = 0;
  // Enumeration follows the same size rule as a query: too little room gives ERROR_MORE_DATA and
  // the size needed.
  EXPECT_EQ(reg_->RegEnumValue(scratch_, 0, name, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 100u);
  size = 0;
  // Without a buffer the call succeeds and still delivers name, type and size.
  ASSERT_EQ(reg_->RegEnumValue(scratch_, 0, name, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(name, u"Long");
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(type, REG_BINARY);
}

TEST_F(RegistryContract, CreateReportsWhetherTheKeyIsNew) {
  HKey key = 0;
  uint32_t disposition = 0;
  // Three levels are created at once, and the disposition speaks for the last.
  ASSERT_EQ(reg_->RegCreateKeyEx(scratch_, u"A\\B\\C", 0, KEY_READ, key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  reg_->RegCloseKey(key);
  ASSERT_EQ(reg_->RegCreateKeyEx(scratch_, u"a\\b\\c", 0, KEY_READ, key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  reg_->RegCloseKey(key);
  // "A" exists, but opening does not create the missing rest as RegCreateKeyEx would.
  EXPECT_EQ(reg_->RegOpenKeyEx(scratch_, u"A\\Nope", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryContract, HandleRightsAreEnforced) {
  reg_->RegCloseKey(Create(u"Rights"));
  ASSERT_EQ(Set(scratch_, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  // Together with scratch_ these are three handles to one key with different rights, so the
  // results below depend on the handle and not on the key.
  HKey readOnly = 0, writeOnly = 0;
  ASSERT_EQ(reg_->RegOpenKeyEx(HKEY_CURRENT_USER, scratchPath_.c_str(), 0, KEY_READ, readOnly), ERROR_SUCCESS);
  EXPECT_EQ(Set(readOnly, u"V", REG_DWORD, Dword(2)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg_->RegDeleteValue(readOnly, u"V"), ERROR_ACCESS_DENIED);
  uint32_t size = 0;
  EXPECT_EQ(reg_->RegQueryValueEx(readOnly, u"V", nullptr, nullptr, &size), ERROR_SUCCESS);

  // The right to set values includes neither reading them nor listing subkeys, though writing
  // works below.
  ASSERT_EQ(reg_->RegOpenKeyEx(HKEY_CURRENT_USER, scratchPath_.c_str(), 0, KEY_SET_VALUE, writeOnly),
            ERROR_SUCCESS);
  EXPECT_EQ(reg_->RegQueryValueEx(writeOnly, u"V", nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  std::u16string name;
  EXPECT_EQ(reg_->RegEnumKeyEx(writeOnly, 0, name), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(writeOnly, u"V", REG_DWORD, Dword(3)), ERROR_SUCCESS);
  reg_->RegCloseKey(readOnly);
  reg_->RegCloseKey(writeOnly);
}

TEST_F(RegistryContract, DeletingKeysAndValues) {
  // This handle stays open until after its key is deleted, for the checks further down.
  HKey parent = Create(u"Parent");
  reg_->RegCloseKey(Create(u"Parent\\Child"));
  EXPECT_EQ(reg_->RegDeleteKey(scratch_, u"Parent"), ERROR_ACCESS_DENIED);  // has a subkey
  ASSERT_EQ(reg_->RegDeleteKey(scratch_, u"parent\\child"), ERROR_SUCCESS);
  ASSERT_EQ(Set(parent, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  ASSERT_EQ(reg_->RegDeleteValue(parent, u"v"), ERROR_SUCCESS);
  // The first deletion removed the value, so the same call now finds nothing.
  EXPECT_EQ(reg_->RegDeleteValue(parent, u"v"), ERROR_FILE_NOT_FOUND);

  // Works now that the child is gone; the open handle does not prevent it.
  ASSERT_EQ(reg_->RegDeleteKey(scratch_, u"Parent"), ERROR_SUCCESS);
  // The open handle outlives its key, and says so.
  uint32_t size = 0;
  EXPECT_EQ(reg_->RegQueryValueEx(parent, u"V", nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(Set(parent, u"V", REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
  std::u16string name;
  EXPECT_EQ(reg_->RegEnumKeyEx(parent, 0, name), ERROR_KEY_DELETED);
  // A handle to a deleted key still has to be closed, and closing it succeeds.
  EXPECT_EQ(reg_->RegCloseKey(parent), ERROR_SUCCESS);
  HKey gone = 0;
  EXPECT_EQ(reg_->RegOpenKeyEx(scratch_, u"Parent", 0, KEY_READ, gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryContract, MalformedCallsFailAsOnWindows) {
  HKey key = 0;
  // A subkey path must not start with a backslash, neither when creating nor when opening.
  EXPECT_EQ(reg_->RegCreateKeyEx(scratch_, u"\\Lead", 0, KEY_ALL_ACCESS, key, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg_->RegOpenKeyEx(HKEY_CURRENT_USER, (u"\\" + scratchPath_).c_str(), 0, KEY_READ, key),
            ERROR_BAD_PATHNAME);
  // Four bytes are announced, but there is no data to take them from.
  EXPECT_EQ(reg_->RegSetValueEx(scratch_, u"V", REG_DWORD, nullptr, 4), 998u);  // ERROR_NOACCESS
  ASSERT_EQ(Set(scratch_, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  uint8_t data[4];
  // With a buffer but no size the call cannot know how much room there is, so the combination is
  // refused.
  EXPECT_EQ(reg_->RegQueryValueEx(scratch_, u"V", nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  // An empty subkey names the key itself; a predefined key gives itself back.
  ASSERT_EQ(reg_->RegOpenKeyEx(HKEY_CURRENT_USER, u"", 0, KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(key, HKEY_CURRENT_USER);
  HKey self = Create(u"Self");
  // With an empty name the key behind the handle is deleted, so no subkey is left in the scratch
  // key afterwards. That also shows that the refused "\Lead" created nothing.
  EXPECT_EQ(reg_->RegDeleteKey(self, u""), ERROR_SUCCESS);
  // The name is not needed, so it goes into a temporary string that lives until the call is over.
  EXPECT_EQ(reg_->RegEnumKeyEx(scratch_, 0, *std::make_unique<std::u16string>()), ERROR_NO_MORE_ITEMS);
  reg_->RegCloseKey(self);
}

// A volatile key is not kept on disk, so a lasting child would have no lasting parent. The first
// attempt below is refused for that reason, and the same kind of child is accepted once it is
// volatile too.
TEST_F(RegistryContract, VolatileKeysTakeOnlyVolatileChildren) {
  HKey passing = 0, child = 0;
  ASSERT_EQ(reg_->RegCreateKeyEx(scratch_, u"Passing", REG_OPTION_VOLATILE, KEY_ALL_ACCESS, passing, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(reg_->RegCreateKeyEx(passing, u"Lasting", 0, KEY_ALL_ACCESS, child, nullptr), 1021u);
  ASSERT_EQ(reg_->RegCreateKeyEx(passing, u"AlsoPassing", REG_OPTION_VOLATILE, KEY_ALL_ACCESS, child, nullptr),
            ERROR_SUCCESS);
  reg_->RegCloseKey(child);
  reg_->RegCloseKey(passing);
}

TEST_F(RegistryContract, FlushSucceedsAndAClosedHandleIsInvalid) {
  ASSERT_EQ(Set(scratch_, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  EXPECT_EQ(reg_->RegFlushKey(scratch_), ERROR_SUCCESS);
  HKey key = Create(u"Closing");
  ASSERT_EQ(reg_->RegCloseKey(key), ERROR_SUCCESS);
  // Nothing is opened after the first close, so the old handle cannot stand for another key by
  // now. Closing it again and querying through it must both fail.
  EXPECT_EQ(reg_->RegCloseKey(key), ERROR_INVALID_HANDLE);
  uint32_t size = 0;
  EXPECT_EQ(reg_->RegQueryValueEx(key, u"V", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace tw::os
