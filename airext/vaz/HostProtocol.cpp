/*
 * Converts between tab-separated lines of text and runtime objects. A line is split at its tabs
 * while still escaped, then MakeArgument undoes the escapes of each argument field and makes the
 * object in the runtime's arena; the result of a call comes back as text through FormatResult.
 * Splitting before unescaping is what lets a text carry a tab. The functions keep no state of
 * their own, and the parsers report malformed input by returning false.
 */
#include "airext/vaz/HostProtocol.h"

#include <charconv>

namespace vaz {

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Fills the output as it goes, so after a false return it holds the part decoded before the bad
// escape.
bool UnescapeText(std::string_view text, std::string* out, bool in_array) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case ',':
        // Only an array gives the comma a meaning, so a plain text such as "s:a\,b" is refused.
        if (!in_array) return false;
        *out += ',';
        break;
      default: return false;
    }
  }
  return true;
}

namespace {

// The array's elements: split at commas not preceded by a "\".
bool SplitArray(std::string_view body, std::vector<std::string>* items) {
  items->clear();
  // Without this, the loop would turn "a:" into one empty element; "a:," does give two.
  if (body.empty()) return true;
  size_t start = 0;
  // Runs one step past the last character so that the end closes the last element as a comma
  // would: "x,y\,z" gives "x" and "y,z".
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] == '\\') {
      // A "\" must escape something: one at the very end would swallow the last
      // element.
      if (++i == body.size()) return false;
      // The escaped character is stepped over unread, so "\," does not split; UnescapeText judges
      // the escape later.
      continue;
    }
    if (i == body.size() || body[i] == ',') {
      std::string item;
      if (!UnescapeText(body.substr(start, i - start), &item, true)) return false;
      items->push_back(std::move(item));
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

bool MakeArgument(std::string_view field, FREObject* object, std::string* error) {
  if (field.size() < 2 || field[1] != ':') {
    *error = "an argument is KIND:VALUE";
    return false;
  }
  const std::string_view body = field.substr(2);
  switch (field[0]) {
    case 's': {
      std::string text;
      if (!UnescapeText(body, &text)) {
        *error = "bad escape in a text";
        return false;
      }
      *object = NewString(text);
      return true;
    }
    case 'i': {
      int32_t value = 0;
      // Takes a leading minus but no plus or space, and a number beyond int32 sets the error code.
      // Comparing the end pointer refuses "12x".
      const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
      if (ec != std::errc() || end != body.data() + body.size() || body.empty()) {
        *error = "not an int32: " + std::string(body);
        return false;
      }
      *object = NewInt(value);
      return true;
    }
    case 'b':
      if (body != "0" && body != "1") {
        *error = "a Boolean is b:0 or b:1";
        return false;
      }
      *object = NewBool(body == "1");
      return true;
    case 'a': {
      std::vector<std::string> items;
      if (!SplitArray(body, &items)) {
        *error = "bad escape in an array";
        return false;
      }
      std::vector<FREObject> elements;
      // Each element is an arena object of its own; the array holds just the handles.
      for (const std::string& item : items) elements.push_back(NewString(item));
      *object = NewArray(elements);
      return true;
    }
    case 'n':
      if (!body.empty()) {
        *error = "null is n:";
        return false;
      }
      *object = NewNull();
      return true;
    default:
      *error = "unknown argument kind " + std::string(1, field[0]);
      return false;
  }
}

std::string FormatResult(FREObject object) {
  Value value;
  if (!Describe(object, &value)) return "?:";
  switch (value.kind) {
    case Kind::kNull: return "n:";
    case Kind::kBool: return value.boolean ? "b:1" : "b:0";
    case Kind::kInt: return "i:" + std::to_string(value.integer);
    case Kind::kString: return "s:" + EscapeText(value.text);
    case Kind::kArray: return "a:" + std::to_string(value.items.size());
  }
  return "?:";
}

bool ParseWaitMs(std::string_view field, uint32_t* ms) {
  // Ten digits cannot overflow the 64-bit sum, so the range check below sees the true number.
  // Leading zeros count towards the ten.
  if (field.empty() || field.size() > 10) return false;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kMaxWaitMs) return false;
  *ms = static_cast<uint32_t>(value);
  return true;
}

// Gives at least one field, even for an empty line, and keeps empty fields: "f", a tab and nothing
// more gives "f" and "". The views point into the line, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace vaz
