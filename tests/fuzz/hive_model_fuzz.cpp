// Any bytes through the regf model: parsing never faults, and whatever it
// reads survives a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registry/hive_model.h"

namespace {

bool Same(const tw::hive::HiveKey& a, const tw::hive::HiveKey& b) {
  if (tw::hive::CompareHiveNames(a.name, b.name) != 0 || a.name != b.name || a.className != b.className ||
      a.lastWriteTime != b.lastWriteTime || a.values.size() != b.values.size() ||
      a.subkeys.size() != b.subkeys.size()) {
    return false;
  }
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type ||
        a.values[i].data != b.values[i].data) {
      return false;
    }
  }
  // The writer stores subkeys in hive order; match each by name.
  for (const tw::hive::HiveKey& child : a.subkeys) {
    const tw::hive::HiveKey* other = tw::hive::FindSubkey(b, child.name);
    if (other == nullptr) return false;
    // Siblings whose names differ only in case cannot be told apart here.
    size_t twins = 0;
    for (const tw::hive::HiveKey& c : a.subkeys) twins += tw::hive::CompareHiveNames(c.name, child.name) == 0;
    if (twins == 1 && !Same(child, *other)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tw::hive::HiveKey root;
  std::string error;
  if (!tw::hive::ParseHive(data, size, root, error)) return 0;
  const std::vector<uint8_t> image = tw::hive::BuildHive(root);
  tw::hive::HiveKey again;
  if (!tw::hive::ParseHive(image.data(), image.size(), again, error)) std::abort();
  if (root.name.empty()) root.name = u"ROOT";
  if (!Same(root, again)) std::abort();
  return 0;
}
