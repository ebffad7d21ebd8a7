// Motion update of a tracked finger from its predecessor of the previous frame.
#pragma once

#include "records/BlobRecords.h"

// Makes `finger` (its position and area already set) the successor of `previous`:
// takes over id, report state and wait count; age + 1; dx, dy = change of centre;
// area change; velocity = dx, dy / `time_step`; smoothed movement = half the previous
// one plus half the new one; predicted position = centre + smoothed movement; pending
// movement = previous pending + dx, dy.
// A time step that is not greater than 0 (or not a number), or one so small that the
// quotient overflows, gives velocity 0: a finger never carries an infinite or
// undefined velocity.
void UpdateFingerMotion(touchlib::CFinger& finger, const touchlib::CFinger& previous,
                        float time_step);
