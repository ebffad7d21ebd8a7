// The Send Log dialog (133) under the tray program's name (ui/SendReportDialog.h).
#pragma once

#include "ui/SendReportDialog.h"

namespace hostui {

using ui::SendReportDialog;

}  // namespace hostui
