#include "core/settings_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/job_options.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/trace.h"
#include "platform/platform.h"

namespace tw::core {

namespace {

constexpr size_t kPositionBytes = 64;
constexpr size_t kRestorePointBytes = 128;
constexpr size_t kStatusBytes = 16;
constexpr size_t kLogValueBytes = 16;

SettingsState& State() {
  static SettingsState state;
  return state;
}

ControlsReader g_readControls = nullptr;
WindowOrigin g_windowOrigin = nullptr;
bool g_saving = false;

// One field of the schedule: a non-negative number with nothing after it
// but blanks.
bool ReadCount(const char* begin, const char* end, int32_t& count) {
  const std::string field(begin, end);
  int number = 0;
  char extra[2] = {};
  const int read = std::sscanf(field.c_str(), "%d %1s", &number, extra);
  if (read != 1 || number < 0) return false;
  count = number;
  return true;
}

}  // namespace

SettingsState& Settings() {
  return State();
}

void ResetSettings() {
  State() = SettingsState{};
  g_saving = false;
}

void SetControlsReader(ControlsReader read) {
  g_readControls = read;
}
void SetWindowOriginReader(WindowOrigin read) {
  g_windowOrigin = read;
}
bool SavingSettings() {
  return g_saving;
}

void MarkRunStart() {
  os::system().GetLocalTime(State().runStart);
}

bool PositionInBounds(int32_t x, int32_t y) {
  // One unsigned comparison covers both ends of the x range.
  const bool xInside = static_cast<uint32_t>(x) + 2560u < 7681u;
  return xInside && y >= -1600 && y <= 3200;
}

void ParseRetentionSchedule(const char* text, RetentionCounts& counts) {
  int32_t* fields[4] = {&counts.days, &counts.weeks, &counts.months, &counts.years};
  const int32_t defaults[4] = {kDefaultRetention.days, kDefaultRetention.weeks,
                               kDefaultRetention.months, kDefaultRetention.years};
  const char* at = text ? text : "";
  for (int i = 0; i < 4; ++i) {
    const char* comma = std::strchr(at, ',');
    const char* end = comma ? comma : at + std::strlen(at);
    if (!ReadCount(at, end, *fields[i]) && *fields[i] < 0) *fields[i] = defaults[i];
    if (!comma) {
      // Missing fields are as bad as empty ones.
      for (int j = i + 1; j < 4; ++j) {
        if (*fields[j] < 0) *fields[j] = defaults[j];
      }
      break;
    }
    at = comma + 1;
  }
}

void LoadSettings() {
  TW_TRACE(32);
  if (Options().step != 0) return;
  SettingsState& s = State();

  std::string text;
  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kProgramKeyA, kPositionValue, text,
                     kPositionBytes) == 0) {
    int x = 0;
    int y = 0;
    if (std::sscanf(text.c_str(), "%d,%d", &x, &y) == 2 && PositionInBounds(x, y)) {
      s.positionX = x;
      s.positionY = y;
    } else {
      s.positionX = 10;
      s.positionY = 10;
    }
  }

  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kProgramKeyA, kDefaultRestorePointValue, text,
                     kRestorePointBytes) == 0) {
    ParseRetentionSchedule(text.c_str(), s.retention);
  }

  if (!Options().logOn) LoadSavedLogLevel();

  s.status = 0;
  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kProgramKeyA, kStatusValue, text, kStatusBytes) ==
      0) {
    int status = 0;
    if (std::sscanf(text.c_str(), "%d", &status) == 1) s.status = static_cast<uint32_t>(status);
  }
}

void LoadSavedLogLevel() {
  std::string text;
  if (ReadRegStringA(os::HKEY_LOCAL_MACHINE, kProgramKeyA, kDefaultLogValue, text,
                     kLogValueBytes) != 0) {
    return;
  }
  int level = 0;
  if (std::sscanf(text.c_str(), "%d", &level) == 1) Options().logLevel = level;
}

void SaveWindowState() {
  TW_TRACE(33);
  SettingsState& s = State();
  int32_t left = 10;
  int32_t top = 10;
  if (!g_windowOrigin || !g_windowOrigin(left, top)) {
    left = 10;
    top = 10;
  }
  s.positionX = left;
  s.positionY = top;
  if (s.runStart.wYear == 0) MarkRunStart();

  char text[64];
  std::snprintf(text, sizeof text, "%d,%d", left, top);
  WriteRegStringA(kProgramKeyA, kPositionValue, text);
  const os::SystemTime& t = s.runStart;
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  WriteRegStringA(kProgramKeyA, kDateLastUsageValue, text);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(s.status));
  WriteRegStringA(kProgramKeyA, kStatusValue, text);
}

void SaveSettings() {
  TW_TRACE(34);
  g_saving = true;
  if (g_readControls) g_readControls();
  WriteRegStringW(os::HKEY_LOCAL_MACHINE, kProgramKeyW, kDefaultSettingsValue,
                  BuildSettingsString());
  ShowMessageFmt(kSaveSettingsTitle, os::MB_ICONINFORMATION | os::MB_SETFOREGROUND, u"%s",
                 kSaveSettingsText);
  g_saving = false;
}

}  // namespace tw::core
