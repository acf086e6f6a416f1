// The world a platform contract suite runs in: the simulated machine on the
// host, the real (Wine or Windows) file system in the windows build. The
// suites reach the platform through os::files() and os::system() only.
#pragma once
#include <string>

namespace tw::test {

// Installs the world's platform if it is not active yet and returns a new,
// empty folder for one test in Windows form ("C:\\...\\contract-7"). Each call
// gives another folder.
std::u16string ScratchFolder();

// True under Wine only (never on the host or on Windows). A check that Wine
// cannot show is marked there with GTEST_SKIP() << "Wine: ...", so that it
// still runs on Windows.
bool RunningUnderWine();

}  // namespace tw::test
