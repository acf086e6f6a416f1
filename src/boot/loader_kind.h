// LoaderKind: what a volume being made bootable boots through.
#pragma once

namespace tw::boot {

inline constexpr int kLoaderNt = 1;           // ntldr and BOOT.INI
inline constexpr int kLoaderBootManager = 2;  // bootmgr and \Boot\BCD
inline constexpr int kLoaderBoth = 3;

}  // namespace tw::boot
