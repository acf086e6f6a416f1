// A SYSTEM-like hive of about 30 MB (200,000 keys): loading it with the
// offline editor and reading one value under a deep path, against reading
// the file into memory and against hivexget doing the same lookup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/machine_builder.h"
#include "platform/platform.h"
#include "registry/hive_file.h"
#include "registry/hive_model.h"

namespace {

using tw::hive::HiveKey;
using tw::hive::HiveValue;

constexpr char16_t kHivePath[] = u"C:\\Windows\\System32\\config\\SYSTEM";
// Names a key that SystemLike really makes: control set 1, device d = 199 and its first instance,
// Num(199 + 0, 4) = "0199", then the k = 0 child. Renaming or renumbering anything there breaks
// this path for the editor and for hivexget alike.
constexpr char kDeepPath[] = "\\ControlSet001\\Enum\\PCI\\VEN_8086&DEV_0199\\Instance0199\\Device Parameters\\Interrupt Management";
constexpr char kDeepValue[] = "MessageSignaledInterruptProperties";

// Registry string data: each char16_t goes out low byte first, then a two-byte zero terminator
// that counts towards the length. "Hi" becomes 48 00 69 00 00 00, six bytes.
std::vector<uint8_t> Text(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Left-pads with zeros to at least width digits: Num(7, 4) is "0007", and a number already longer
// is not cut. Copying char by char into char16_t is enough because digits are ASCII.
std::u16string Num(int n, int width) {
  std::string s = std::to_string(n);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return std::u16string(s.begin(), s.end());
}

// One constant time for all keys, so the tree does not depend on when the benchmark runs.
HiveKey Key(std::u16string name) {
  HiveKey k;
  k.name = std::move(name);
  k.lastWriteTime = 133000000000000000ull;
  return k;
}

// 2 control sets x (4,000 services x 10 keys + 1,000 devices x 60 keys), each
// key with a few values of the sizes a SYSTEM hive holds.
HiveKey SystemLike() {
  HiveKey root = Key(u"CMI-CreateHive{2A7FB991-7BBE-4F9D-B91E-7CB51D4737F5}");
  for (int set = 1; set <= 2; ++set) {
    HiveKey cs = Key(u"ControlSet00" + Num(set, 1));
    HiveKey services = Key(u"Services");
    // Each service is 1 key plus 9 Parameters keys, so this loop gives 40,000 keys per control
    // set.
    for (int s = 0; s < 4000; ++s) {
      HiveKey svc = Key(u"Service" + Num(s, 4));
      svc.values.push_back({u"ImagePath", 2, Text(u"\\SystemRoot\\System32\\drivers\\svc" + Num(s, 4) + u".sys")});
      svc.values.push_back({u"Start", 4, {3, 0, 0, 0}});
      for (int p = 0; p < 9; ++p) {
        HiveKey param = Key(u"Parameters" + Num(p, 2));
        param.values.push_back({u"Flags", 4, {1, 0, 0, 0}});
        svc.subkeys.push_back(std::move(param));
      }
      services.subkeys.push_back(std::move(svc));
    }
    HiveKey pci = Key(u"PCI");
    for (int d = 0; d < 1000; ++d) {
      HiveKey dev = Key(u"VEN_8086&DEV_" + Num(d, 4));
      // A device is 1 key plus 6 instances of 10 keys each (the instance, its Device Parameters
      // and 8 below that), 61 in all. Instance numbers start at the device's own: device 199 holds
      // Instance0199 to Instance0204.
      for (int i = 0; i < 6; ++i) {
        HiveKey inst = Key(u"Instance" + Num(d + i, 4));
        inst.values.push_back({u"HardwareID", 7, Text(u"PCI\\VEN_8086&DEV_" + Num(d, 4) + u"&SUBSYS_00000000")});
        inst.values.push_back({u"Driver", 1, Text(u"{4d36e97d-e325-11ce-bfc1-08002be10318}\\" + Num(d, 4))});
        HiveKey params = Key(u"Device Parameters");
        for (int k = 0; k < 8; ++k) {
          HiveKey sub = Key(k == 0 ? u"Interrupt Management" : u"Sub" + Num(k, 2));
          // The editor benchmark tests for exactly these 16 bytes of data, so the length here and
          // the check there must change together.
          sub.values.push_back({u"MessageSignaledInterruptProperties", 3, std::vector<uint8_t>(16, 0x5A)});
          params.subkeys.push_back(std::move(sub));
        }
        inst.subkeys.push_back(std::move(params));
        dev.subkeys.push_back(std::move(inst));
      }
      pci.subkeys.push_back(std::move(dev));
    }
    HiveKey enumKey = Key(u"Enum");
    // Children are moved, not copied, into their parent, so a key has to be complete before it is
    // pushed: what is added to the moved-from variable later does not reach the tree.
    enumKey.subkeys.push_back(std::move(pci));
    cs.subkeys.push_back(std::move(services));
    cs.subkeys.push_back(std::move(enumKey));
    root.subkeys.push_back(std::move(cs));
  }
  return root;
}

// Counts the key itself and everything below it. For SystemLike that is 2 x (40,000 + 61,000 + 4)
// + 1 = 202,009, the 4 being the control set, Services, Enum and PCI, and the 1 the root.
size_t CountKeys(const HiveKey& k) {
  size_t n = 1;
  for (const HiveKey& c : k.subkeys) n += CountKeys(c);
  return n;
}

// The machine and its hive, made once for all benchmarks.
struct Fixture {
  tw::os::host::MachineBuilder builder;
  std::unique_ptr<tw::os::host::Machine> machine;
  std::unique_ptr<tw::os::host::HostFiles> files;
  std::unique_ptr<tw::os::host::HostSystem> system;
  // Declared last so that it is destroyed first: the installed platform holds raw pointers to
  // files and system, which in turn were made from *machine.
  std::unique_ptr<tw::os::ScopedPlatform> use;
  std::string hostFile;
  size_t keys = 0;
  size_t bytes = 0;

  Fixture() {
    // The key tree lives only as long as this constructor; the benchmarks work from the hive image
    // on disk, not from this model.
    const HiveKey tree = SystemLike();
    keys = CountKeys(tree);
    const std::vector<uint8_t> image = tw::hive::BuildHive(tree);
    bytes = image.size();
    builder.AddVolume('C', u"System");
    builder.File(kHivePath, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    machine = builder.Build();
    files = std::make_unique<tw::os::host::HostFiles>(*machine);
    system = std::make_unique<tw::os::host::HostSystem>(*machine);
    use = std::make_unique<tw::os::ScopedPlatform>(tw::os::Platform{files.get(), nullptr, system.get(), nullptr});
    hostFile = builder.HostPath(kHivePath).string();
  }
};

// Built on the first call, which each benchmark makes before its timed loop, and reused when the
// library runs a benchmark function again with more iterations.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Describe(benchmark::State& state) {
  state.counters["keys"] = static_cast<double>(Shared().keys);
  state.counters["MB"] = static_cast<double>(Shared().bytes) / (1 << 20);
}

void BM_ReadFileIntoMemory(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    // One read into a fresh, uninitialised buffer: the least any reader of
    // the whole file pays.
    FILE* in = std::fopen(f.hostFile.c_str(), "rb");
    // Plain new char[] leaves the buffer unset; make_unique<char[]> would zero the whole of it
    // first and add that to the figure.
    std::unique_ptr<char[]> bytes(new char[f.bytes]);
    const size_t got = std::fread(bytes.get(), 1, f.bytes, in);
    std::fclose(in);
    if (got != f.bytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(bytes.get());
  }
  Describe(state);
}
BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond);

void BM_EditorLoadFindKeyReadValue(benchmark::State& state) {
  // Besides giving access to the fixture, this call makes the machine that kHivePath names and
  // installs its platform, so it has to come before the first LoadHive.
  Fixture& f = Shared();
  tw::registry::HiveFile hive;
  for (auto _ : state) {
    uint8_t* root = hive.LoadHive(kHivePath);
    uint8_t* key = hive.FindKey(root, nullptr, kDeepPath);
    uint8_t buffer[520];
    const uint32_t n = hive.ReadValue(key, kDeepValue, buffer, sizeof buffer);
    if (n != 16) state.SkipWithError("the deep value was not found");
    // Closing inside the loop makes every iteration a full load, look-up and release on the same
    // HiveFile object.
    hive.CloseHive();
  }
  Describe(state);
  (void)f;
}
BENCHMARK(BM_EditorLoadFindKeyReadValue)->Unit(benchmark::kMillisecond);

void BM_ModelParse(benchmark::State& state) {
  Fixture& f = Shared();
  std::ifstream in(f.hostFile, std::ios::binary);
  // The file is read before the loop, so only parsing is timed. The extra parentheses round the
  // first iterator keep the line from being read as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    // Declared inside the loop, so each parse starts from an empty key, and freeing the parsed
    // tree is part of the time.
    HiveKey root;
    std::string error;
    if (!tw::hive::ParseHive(bytes.data(), bytes.size(), root, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(root.subkeys.data());
  }
  Describe(state);
}
BENCHMARK(BM_ModelParse)->Unit(benchmark::kMillisecond);

// The same lookup as a user of hivex makes it: one hivexget run.
void BM_HivexGet(benchmark::State& state) {
  Fixture& f = Shared();
  // The single quotes keep the shell from acting on the backslashes, the ampersand and the spaces
  // of the key path.
  const std::string command = "hivexget '" + f.hostFile + "' '" + kDeepPath + "' '" + kDeepValue + "' 2>&1";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot run hivexget");
      break;
    }
    char buf[4096];
    // The output is drained to its end before pclose, so hivexget can finish writing. Its length
    // serves only to tell an empty answer from a real one.
    size_t total = 0, n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) total += n;
    if (pclose(pipe) != 0 || total == 0) {
      state.SkipWithError("hivexget failed (is libhivex-bin installed?)");
      break;
    }
  }
  Describe(state);
}
BENCHMARK(BM_HivexGet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
