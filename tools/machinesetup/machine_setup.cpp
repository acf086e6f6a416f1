// twmachine-setup <machine folder>: creates the empty volume folders and puts
// the Windows attributes, short names and times of metadata.txt on the files
// of a simulated machine that came out of git.
#include <cstdio>
#include <string>

#include "platform/host/machine_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: twmachine-setup <machine folder>\n");
    return 2;
  }
  std::string error;
  if (!tw::os::host::SetUpMachineFolder(argv[1], error)) {
    std::fprintf(stderr, "twmachine-setup: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
