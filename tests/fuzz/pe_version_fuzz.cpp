// Any bytes as a PE image through the version-resource reader, and any
// block it hands out through the value queries: nothing faults or runs away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  std::string error;
  std::vector<uint8_t> value;
  bool isText = false;
  if (tw::os::host::FindVersionResource(data, size, block, error)) {
    tw::os::host::QueryVersionValue(block.data(), block.size(), u"\\VarFileInfo\\Translation",
                                    value, isText);
    tw::os::host::QueryVersionValue(block.data(), block.size(),
                                    u"\\StringFileInfo\\040904b0\\FileVersion", value, isText);
  }
  // The bytes as a version block of their own.
  tw::os::host::QueryVersionValue(data, size, u"\\StringFileInfo\\040904b0\\FileVersion", value,
                                  isText);
  tw::os::host::QueryVersionValue(data, size, u"\\", value, isText);
  return 0;
}
