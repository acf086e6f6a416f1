// The version resource of a PE image, for the simulated machine's
// GetFileVersionInfo and VerQueryValue. Pure: bytes in, result out. The
// image is outside input: every offset is checked against the image before
// use and every walk moves forward, so no input reads out of bounds or loops.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::os::host {

inline constexpr uint32_t kResourceTypeVersion = 16;  // RT_VERSION

// The VS_VERSIONINFO block of the first RT_VERSION resource (first name,
// first language). false with a reason when the image is not a PE file, has
// no resource directory or no version resource, or one of them is malformed.
bool FindVersionResource(const uint8_t* image, size_t size, std::vector<uint8_t>& block,
                         std::string& error);

// VerQueryValue over a block: "\\" gives VS_FIXEDFILEINFO, "\\VarFileInfo\\Translation"
// the language and code-page pairs, "\\StringFileInfo\\040904b0\\FileVersion"
// a text. Keys compare without regard to ASCII case. value receives the
// bytes; a text value comes as UTF-16 without its terminating zero, with
// isText set. false when the path names no node of the block.
bool QueryVersionValue(const uint8_t* block, size_t size, std::u16string_view subBlock,
                       std::vector<uint8_t>& value, bool& isText);

}  // namespace tw::os::host
