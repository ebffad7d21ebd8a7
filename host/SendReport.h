// The Send Log dialog's checks under the tray program's names (foundation/SendReport.h).
#pragma once

#include "foundation/SendReport.h"

namespace host {

using foundation::AddAttachment;
using foundation::CommaSeparated;
using foundation::IsAttachableFile;
using foundation::IsValidAddress;
using foundation::IsValidAddressList;
using foundation::RemoveAttachment;
using foundation::ReportSubject;

}  // namespace host
