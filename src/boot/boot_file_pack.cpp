// Build step: stores one assembled boot file scrambled, as a C++ byte array.
//   boot_file_pack <plain file> <size> <symbol> <output .cpp>
// Fails when the file does not have the size the program writes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/boot_file_scramble.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: boot_file_pack <plain file> <size> <symbol> <output .cpp>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned long size = std::strtoul(argv[2], nullptr, 10);
  if (bytes.size() != size) {
    std::fprintf(stderr, "%s: %zu bytes, not %lu\n", argv[1], bytes.size(), size);
    return 1;
  }
  tw::boot::ScrambleBytes(bytes.data(), bytes.size());

  const std::string symbol = argv[3];
  std::string out = "// Made by the build from " + std::string(argv[1]) + ", scrambled; do not edit.\n";
  out += "#include <cstddef>\n\nnamespace tw::boot::images {\n\n";
  out += "extern const unsigned char " + symbol + "[];\nextern const std::size_t " + symbol + "Size;\n";
  // A string literal compiles far faster than a list of a few hundred
  // thousand numbers; its closing zero is one byte more.
  out += "const unsigned char " + symbol + "[" + std::to_string(size + 1) + "] =";
  char octal[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 64 == 0) out += "\n  \"";
    std::snprintf(octal, sizeof octal, "\\%03o", bytes[i]);
    out += octal;
    if (i % 64 == 63 || i + 1 == bytes.size()) out += '"';
  }
  out += ";\nconst std::size_t " + symbol + "Size = " + std::to_string(size) + ";\n\n}  // namespace tw::boot::images\n";

  std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
  file << out;
  return file ? 0 : 1;
}
