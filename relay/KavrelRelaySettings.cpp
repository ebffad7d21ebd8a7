/*
 * Loads and saves the relay's settings through one table that pairs each registry value name with
 * a struct member, so reading and writing cover the same values in the same order. A load starts
 * from the struct's defaults, lays both hives over them and checks the ranges only afterwards. An
 * out-of-range user value therefore ends as the fixed replacement, even where the machine's hive
 * held a good one.
 */
#include "relay/KavrelRelaySettings.h"

#include "foundation/ErrorLogImpl.h"
#include "platform/Registry.h"

namespace relay {

namespace {

struct Field {
  const char* name;
  int32_t KavrelRelaySettings::*member;
};
// In the order they are read and written.
constexpr Field kFields[] = {
    {"DisplayMode", &KavrelRelaySettings::displayMode},
    {"DisplayNumber", &KavrelRelaySettings::displayNumber},
    {"Port", &KavrelRelaySettings::port},
    {"LeftOffset", &KavrelRelaySettings::leftOffset},
    {"TopOffset", &KavrelRelaySettings::topOffset},
    {"WidthDelta", &KavrelRelaySettings::widthDelta},
    {"HeightDelta", &KavrelRelaySettings::heightDelta},
    {"IsAutoOrientation", &KavrelRelaySettings::isAutoOrientation},
    {"CustomizedOrientation", &KavrelRelaySettings::customizedOrientation},
    {"IsAutoSetDisplay", &KavrelRelaySettings::isAutoSetDisplay},
    {"LastScreenType", &KavrelRelaySettings::lastScreenType},
};

// A hive without the key, or a value that cannot be read, leaves the members as the defaults or
// the earlier hive set them.
void ReadHive(platform::RegistryHive hive, KavrelRelaySettings& settings) {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(hive, kRelaySettingsKey, &key) != platform::RegistryResult::kOk) return;
  for (const Field& f : kFields) {
    uint32_t value = 0;
    if (key.ReadDword(f.name, &value) != platform::RegistryResult::kOk) continue;
    settings.*f.member = static_cast<int32_t>(value);
    // Subtracted while unsigned, so that a stored 0 wraps round and becomes -1; a stored 3 becomes
    // index 2.
    if (f.member == &KavrelRelaySettings::displayNumber) settings.displayNumber = static_cast<int32_t>(value - 1);
  }
}

void Bound(int32_t& field, bool ok, int32_t replacement, const char* name) {
  if (ok) return;
  // Logged before the assignment, while the field still holds the rejected value.
  ErrorLogImpl::Instance().Write("[ERROR]:relay setting %s=%d out of range, %d used\n", name, field, replacement);
  field = replacement;
}

}  // namespace

KavrelRelaySettings LoadRelaySettings() {
  KavrelRelaySettings settings;
  ReadHive(platform::RegistryHive::kLocalMachine, settings);
  ReadHive(platform::RegistryHive::kCurrentUser, settings);
  Bound(settings.displayMode, settings.displayMode >= 0 && settings.displayMode <= 2, 1, "DisplayMode");
  Bound(settings.customizedOrientation,
        settings.customizedOrientation >= 0 && settings.customizedOrientation <= 3, 0, "CustomizedOrientation");
  Bound(settings.port, settings.port > 0 && settings.port <= 65535, kRelayDefaultPort, "Port");
  Bound(settings.displayNumber, settings.displayNumber >= -1 && settings.displayNumber <= kRelayMaxDisplayIndex,
        -1, "DisplayNumber (index)");
  return settings;
}

bool SaveRelaySettings(const KavrelRelaySettings& settings) {
  platform::RegistryKey key;
  if (platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser, kRelaySettingsKey, &key) !=
      platform::RegistryResult::kOk) {
    return false;
  }
  bool ok = true;
  for (const Field& f : kFields) {
    int64_t value = settings.*f.member;
    // Widened to 64 bits, so the + 1 cannot overflow; -1 is stored as 0.
    if (f.member == &KavrelRelaySettings::displayNumber) value += 1;
    // The write stands left of the &&, so one failed value does not keep the later ones from being
    // written.
    ok = key.WriteDword(f.name, static_cast<uint32_t>(value)) == platform::RegistryResult::kOk && ok;
  }
  return ok;
}

}  // namespace relay
