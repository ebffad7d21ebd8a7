// The text form of a scan-mode record (as OnScanModeChange receives it: mode index
// at 0, 16-bit entry count at 4, 32-bit entries packed from 6; at most 128 entries
// are read).
#pragma once

#include <cstdint>
#include <string>

// "mode:<name or index>\t", then, with entries, "cnt:<k>\t" and per entry
// "[<low 16 bits> -> <bits 16-23>, max:<bits 24-31>] ".
void FormatScanModeText(const uint8_t* record, std::string* text);
