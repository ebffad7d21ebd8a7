// The names systemd's manager answers under on its D-Bus interface, for the platform's
// service control and its transient units.
#pragma once

namespace platform::systemd_bus {

inline constexpr char kDestination[] = "org.freedesktop.systemd1";
inline constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
inline constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
inline constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";
inline constexpr char kService[] = "org.freedesktop.systemd1.Service";
inline constexpr char kUnitPathPrefix[] = "/org/freedesktop/systemd1/unit";

}  // namespace platform::systemd_bus
