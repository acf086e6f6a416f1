// Any bytes as an INI text through the line scanner, in both modes and
// with and without stopping at sections: every call moves on, so the walk
// ends within one call per line and one per section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const bool raw : {true, false}) {
    const size_t loaded = tw::core::LoadIniBytes(raw, bytes);
    std::string name;
    std::string value;
    std::string line;
    size_t calls = 0;
    bool stop = false;
    for (;;) {
      const int item = tw::core::NextIniItem(stop, &line, name, value);
      if (++calls > 2 * loaded + 4) std::abort();
      if (line.size() > tw::core::kIniLineLimit || name.size() > 64 || value.size() > 96) {
        std::abort();
      }
      if (item == 0) {
        if (!stop) break;
        stop = false;  // take the pending section next time
      } else {
        stop = !stop;
      }
    }
  }
  return 0;
}
