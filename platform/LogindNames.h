// Bus names of systemd-logind shared by the session watchers.
#pragma once

namespace platform {

inline constexpr char kLogin[] = "org.freedesktop.login1";
inline constexpr char kLoginPath[] = "/org/freedesktop/login1";
inline constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";

}  // namespace platform
