// The questions the diagnostics ask of the system: its version (as the suite reports
// it, foundation's GetOsVersionInfo), and whether the current user's pen and touch
// settings exist and have touch switched on (HKCU "Software\Microsoft\Wisp" and its
// "MultiTouch" key in the registry stand-in). Nothing on Linux writes those keys, so
// on this system the touch-setting checks answer "absent" unless a test or a user
// made them.
//
// The answers are kept process-wide (atomics): the version predicates keep their
// last answer for a moment the version cannot be read; HasWispKey looks once.
#pragma once

namespace JY_ANE {

// Major version above 6, or 6 with minor above 1. The last answer (false before the
// first) when the version cannot be read.
bool IsWindows8OrLater();
// Major version above 9; kept likewise.
bool IsWindows10OrLater();
// Whether HKCU "Software\Microsoft\Wisp" exists: looked up on the first call only.
bool HasWispKey();
// Reads the DWORD "MultiTouchEnabled" of HKCU "Software\Microsoft\Wisp\MultiTouch":
// false (and `enabled` untouched) when the key or value cannot be read; otherwise
// `enabled` = value != 0 and true. Never kept.
bool ReadWispTouchEnabledValue(bool* enabled);

// Forgets every kept answer (tests only).
void ResetSystemChecksForTesting();

}  // namespace JY_ANE
