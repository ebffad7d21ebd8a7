// LoadMailSettings on the input as the mail settings file (written owner-only, as
// the reader demands). The reason it gives for a refusal never holds the password.
#include <string>

#include "foundation/SmtpClient.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"

KAVREL_FUZZ_ENTRY {
  const std::string& path = fuzz::WriteTempFile(data, size, ".conf");
  MailSettings settings;
  settings.password = "fuzz-secret-3141";
  std::string error;
  const MailSettingsResult result = LoadMailSettings(path, &settings, &error);
  FUZZ_CHECK(result != MailSettingsResult::kMissing && result != MailSettingsResult::kNotPrivate);
  // The reason may quote the file (a key it does not know), never the password held.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("fuzz-secret-3141") == std::string::npos)
    FUZZ_CHECK(error.find("fuzz-secret-3141") == std::string::npos);
  return 0;
}
