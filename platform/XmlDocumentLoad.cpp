/*
 * Loads XML from a file or a string into a TinyXML document, with a nesting check before the
 * parser runs. LoadXmlFile reads the bytes, normalizes line ends and hands the text to
 * ParseXmlText, which does the check and the parse. Failures are recorded in the document's error
 * state and, if the caller passed a string, as text too.
 */
#include "platform/XmlDocumentLoad.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

TiXmlEncoding TinyEncoding(XmlEncoding encoding) {
  switch (encoding) {
    case XmlEncoding::kUtf8:
      return TIXML_ENCODING_UTF8;
    case XmlEncoding::kLegacy:
      return TIXML_ENCODING_LEGACY;
    case XmlEncoding::kUnknown:
      break;
  }
  return TIXML_ENCODING_UNKNOWN;
}

void Fail(TiXmlDocument& document, int id, std::string* error, std::string why) {
  // The error is set on the document even when the caller wants no text, so document.Error()
  // agrees with the false result.
  document.SetError(id, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
  if (error != nullptr) *error = std::move(why);
}

// "\r\n" and a lone "\r" become "\n", up to the first NUL, as TinyXML's LoadFile does.
std::string NormalizedLineEnds(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size() && raw[i] != '\0'; ++i) {
    if (raw[i] == '\r') {
      text.push_back('\n');
      // Skips the "\n" of a pair so it is not counted twice: "a\r\r\nb" becomes "a\n\nb".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text.push_back(raw[i]);
    }
  }
  return text;
}

// The whole file, or false with the system's reason.
bool ReadWholeFile(const std::string& path, std::string* out, std::string* why) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out->append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int read_errno = errno;
  std::fclose(file);
  if (failed) {
    *why = std::strerror(read_errno);
    return false;
  }
  return true;
}

}  // namespace

bool ParseXmlText(const std::string& text, TiXmlDocument& document, XmlEncoding encoding,
                  std::string* error, int nesting_limit) {
  document.Clear();
  document.ClearError();
  std::string refused;
  // Checked on the raw text because TinyXML parses nested elements by recursion, so the depth must
  // be bounded before Parse is called.
  if (!XmlNestingWithin(text, nesting_limit, &refused)) {
    Fail(document, TiXmlBase::TIXML_ERROR, error, refused);
    return false;
  }
  document.Parse(text.c_str(), nullptr, TinyEncoding(encoding));
  if (document.Error()) {
    if (error != nullptr) *error = document.ErrorDesc();
    return false;
  }
  return true;
}

bool IsXmlRefusal(const TiXmlDocument& document) {
  // Tells a nesting refusal from a syntax or opening error by its id: Fail is given TIXML_ERROR
  // only for the refusal, so that id must not be used for other failures here.
  return document.Error() && document.ErrorId() == TiXmlBase::TIXML_ERROR;
}

bool LoadXmlFile(const std::string& path, TiXmlDocument& document, XmlEncoding encoding,
                 std::string* error, int nesting_limit) {
  document.Clear();
  document.ClearError();
  document.SetValue(path);
  std::string raw;
  std::string why;
  if (!ReadWholeFile(path, &raw, &why)) {
    Fail(document, TiXmlBase::TIXML_ERROR_OPENING_FILE, error, "cannot be read: " + why);
    return false;
  }
  const bool parsed = ParseXmlText(NormalizedLineEnds(raw), document, encoding, error, nesting_limit);
  // Set again after parsing, so the document carries the path as its value whether or not the
  // parse succeeded.
  document.SetValue(path);
  return parsed;
}

}  // namespace platform
