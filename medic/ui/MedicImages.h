// KavrelMedic's pictures, drawn in code: the pass and fail images beside the steps
// (bitmaps 129 and 130), the program's icon (132, also the tray icon) and the icon of
// the inspection dialog's buttons (158).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include "medic/MedicView.h"

namespace medicui {

// The step image at `size` (a green disc with a tick, or a red one with a cross).
QPixmap StepImagePixmap(JY_ANE::StepImage image, QSize size);
// The program's icon (132).
QIcon MedicIcon();
// The inspection tool's icon (158).
QIcon InspectionIcon();

}  // namespace medicui
