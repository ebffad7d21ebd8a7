// The relay's settings: "Software\KavrelRelayConfig", eleven DWORD values.
//
// Read from the local-machine hive, then from the current user's over it (the relay
// runs as the session's user, who cannot write the machine's hive); written to the
// current user's hive. Missing values keep their defaults; values out of range are
// logged and replaced: DisplayMode outside 0..2 by 1, CustomizedOrientation outside
// 0..3 by 0, Port 0 or above 65535 by 21777. "DisplayNumber" is stored as the index
// + 1 (0: no display chosen, kept as -1); an index outside 0..kRelayMaxDisplayIndex
// becomes -1 (a display that is merely absent now is kept: the mapping falls back to
// the primary display until it is there). Signed fields are stored as their two's
// complement.
#pragma once

#include <cstdint>

namespace relay {

inline constexpr char kRelaySettingsKey[] = "Software\\KavrelRelayConfig";
inline constexpr int32_t kRelayDefaultPort = 21777;
// The largest display index the relay takes (from the registry, its pipe or its
// dialog); far above any real desktop, and far from overflowing the index + 1 forms.
inline constexpr int32_t kRelayMaxDisplayIndex = 255;

struct KavrelRelaySettings {
  int32_t displayMode = 1;  // 0 virtual desktop, 1 primary display, 2 single display
  int32_t displayNumber = -1;
  int32_t port = kRelayDefaultPort;
  int32_t leftOffset = 0;
  int32_t topOffset = 0;
  int32_t widthDelta = 0;
  int32_t heightDelta = 0;
  int32_t isAutoOrientation = 1;
  int32_t customizedOrientation = 0;
  int32_t isAutoSetDisplay = 1;
  int32_t lastScreenType = 0;
  bool operator==(const KavrelRelaySettings&) const = default;
};

// HKLM, then HKCU over it, then the bounds (each replacement logged).
KavrelRelaySettings LoadRelaySettings();
// All eleven values to HKCU. False when the key or a value could not be written
// (callers ignore it, as the settings of a relay that ends need not survive).
bool SaveRelaySettings(const KavrelRelaySettings& settings);

}  // namespace relay
