// The Send Log dialog's typed input: an address list (the data up to the first NUL)
// through the address check, the same text as a height box, and the rest as a file to
// attach. ";" and "," are the same separator; an added file is listed once.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/SendReport.h"
#include "host/SmallDialogs.h"

KAVREL_FUZZ_ENTRY {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  const std::string list = text.substr(0, nul);
  const bool valid = host::IsValidAddressList(list);
  FUZZ_CHECK(valid == host::IsValidAddressList(host::CommaSeparated(list)));
  (void)host::ReadHeightBox(list);
  if (nul != std::string::npos) {
    const std::string file = text.substr(nul + 1);
    std::vector<std::string> attachments = {"/log/a.log"};
    if (host::IsAttachableFile(file) && host::AddAttachment(attachments, file)) {
      FUZZ_CHECK(!host::AddAttachment(attachments, file));
      FUZZ_CHECK(host::RemoveAttachment(attachments, file));
    }
  }
  return 0;
}
