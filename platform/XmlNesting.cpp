#include "platform/XmlNesting.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// TinyXML takes every byte from 127 up for a letter.
bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 127;
}
bool IsNameChar(unsigned char c) {
  return IsAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}
bool IsBom(std::string_view text, size_t at) {
  if (text.size() - at < 3 || static_cast<unsigned char>(text[at]) != 0xEF) return false;
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  return (b1 == 0xBB && b2 == 0xBF) || (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF));
}

const char* EncodingFault(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xC0) continue;
    if (IsBom(text, i) && i != 0) return "byte-order mark inside the text";
    const size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || static_cast<unsigned char>(text[i + k]) < 0x80) {
        return "multi-byte character cut short";
      }
    }
  }
  return nullptr;
}

// Walks the text as TinyXML's reader does. `Run` returns false when the nesting
// goes beyond the limit; a fault TinyXML would stop at ends the walk (true).
class Walker {
 public:
  Walker(std::string_view text, int limit) : t_(text), limit_(limit) {}

  bool Run() {
    if (IsBom(t_, 0)) p_ = 3;
    // The document level: nodes until something that is not one.
    for (;;) {
      SkipSpace();
      if (AtEnd() || t_[p_] != '<') return true;
      if (!Node()) return !too_deep_;
      if (!names_.empty()) return !too_deep_;
    }
  }

 private:
  bool AtEnd() const { return p_ >= t_.size(); }
  unsigned char At(size_t i) const { return i < t_.size() ? static_cast<unsigned char>(t_[i]) : 0; }
  bool StartsWith(std::string_view s, bool any_case = false) const {
    if (t_.size() - p_ < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char a = At(p_ + i), b = static_cast<unsigned char>(s[i]);
      if (any_case && a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(At(p_))) ++p_;
  }
  // Moves past the next `end`; false (at the end of the text) when there is none.
  bool SkipPast(std::string_view end) {
    const size_t at = t_.find(end, p_);
    if (at == std::string_view::npos) {
      p_ = t_.size();
      return false;
    }
    p_ = at + end.size();
    return true;
  }
  bool ReadName() {
    if (AtEnd() || !(IsAlpha(At(p_)) || At(p_) == '_')) return false;
    while (!AtEnd() && IsNameChar(At(p_))) ++p_;
    return true;
  }
  // name = value, the value quoted or bare. False where TinyXML gives up.
  bool Attribute() {
    SkipSpace();
    if (!ReadName()) return false;
    SkipSpace();
    if (AtEnd() || At(p_) != '=') return false;
    ++p_;
    SkipSpace();
    if (AtEnd()) return false;
    const unsigned char q = At(p_);
    if (q == '"' || q == '\'') {
      ++p_;
      if (!ReadTextTo(static_cast<char>(q))) return false;
      ++p_;
      return !AtEnd();
    }
    while (!AtEnd() && !IsSpace(At(p_)) && At(p_) != '/' && At(p_) != '>') {
      if (At(p_) == '"' || At(p_) == '\'') return false;
      ++p_;
    }
    return true;
  }
  // "<?xml": version, encoding and standalone are read as attributes, anything else
  // is passed over up to a blank or '>'.
  bool Declaration() {
    p_ += 5;
    while (!AtEnd()) {
      if (At(p_) == '>') {
        ++p_;
        return true;
      }
      SkipSpace();
      if (StartsWith("version", true) || StartsWith("encoding", true) ||
          StartsWith("standalone", true)) {
        if (!Attribute()) return false;
      } else {
        while (!AtEnd() && At(p_) != '>' && !IsSpace(At(p_))) ++p_;
      }
    }
    return false;
  }
  // One node at a '<' that is not an end tag. False where TinyXML gives up or the
  // nesting went too deep; the walk then ends.
  bool Node() {
    if (StartsWith("<?xml", true)) return Declaration();
    if (StartsWith("<!--")) {
      p_ += 4;
      return SkipPast("-->");
    }
    if (StartsWith("<![CDATA[")) {
      p_ += 9;
      return SkipPast("]]>");
    }
    if (StartsWith("<!") || !(IsAlpha(At(p_ + 1)) || At(p_ + 1) == '_')) {
      return SkipPast(">");  // everything else TinyXML does not know ends at '>'
    }
    return Element();
  }
  // An element and, when it is not empty, its content and end tag. The content is
  // walked here in a loop with a stack of open names, never by recursion.
  bool Element() {
    ++p_;
    const size_t name_start = p_;
    ReadName();
    const std::string_view name = t_.substr(name_start, p_ - name_start);
    if (!OpenTagRest(name)) return false;
    // Content of every open element, innermost last.
    while (!names_.empty()) {
      SkipSpace();
      if (AtEnd()) return false;
      if (At(p_) != '<') {
        if (!ReadTextTo('<')) return false;
        continue;
      }
      if (StartsWith("</")) {
        if (!EndTag()) return false;
        continue;
      }
      if (StartsWith("<?xml", true)) {
        if (!Declaration()) return false;
      } else if (StartsWith("<!--")) {
        p_ += 4;
        if (!SkipPast("-->")) return false;
      } else if (StartsWith("<![CDATA[")) {
        p_ += 9;
        if (!SkipPast("]]>")) return false;
      } else if (StartsWith("<!") || !(IsAlpha(At(p_ + 1)) || At(p_ + 1) == '_')) {
        if (!SkipPast(">")) return false;
      } else {
        ++p_;
        const size_t start = p_;
        ReadName();
        if (!OpenTagRest(t_.substr(start, p_ - start))) return false;
      }
    }
    return true;
  }
  // After "<name": attributes, then "/>" (nothing opens) or ">" (the element opens).
  bool OpenTagRest(std::string_view name) {
    for (;;) {
      SkipSpace();
      if (AtEnd()) return false;
      if (At(p_) != '/' && At(p_) != '>') {
        if (!Attribute()) return false;
        continue;
      }
      // An empty element is a level of its own too.
      if (static_cast<int>(names_.size()) >= limit_) {
        too_deep_ = true;
        return false;
      }
      if (At(p_) == '/') {
        if (At(p_ + 1) != '>') return false;
        p_ += 2;
        return true;
      }
      ++p_;
      names_.push_back(name);
      return true;
    }
  }
  // "</" + the innermost open name, blanks, '>'; anything else ends the walk.
  bool EndTag() {
    p_ += 2;
    const std::string_view name = names_.back();
    if (t_.substr(p_, name.size()) != name) return false;
    p_ += name.size();
    SkipSpace();
    if (AtEnd() || At(p_) != '>') return false;
    ++p_;
    names_.pop_back();
    return true;
  }
  // Text and quoted values: up to `stop`, reading character references the way
  // TinyXML does. It takes "&#x" up to the next ';' when the characters just before
  // that ';' back to an 'x' are hex digits ("&#" the same with decimal digits back
  // to a '#'), so such a reference can pass over quotes and tags. False at the end
  // of the text or where TinyXML gives up on a reference.
  bool ReadTextTo(char stop) {
    while (!AtEnd() && t_[p_] != stop) {
      if (At(p_) == '&' && At(p_ + 1) == '#' && At(p_ + 2) != 0) {
        const bool hex = At(p_ + 2) == 'x';
        if (hex && At(p_ + 3) == 0) return false;
        const size_t semicolon = t_.find(';', p_ + (hex ? 3 : 2));
        if (semicolon == std::string_view::npos) return false;
        for (size_t q = semicolon - 1; At(q) != (hex ? 'x' : '#'); --q) {
          const unsigned char c = At(q);
          const bool digit = c >= '0' && c <= '9';
          const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
          if (!digit && !(hex && hex_letter)) return false;
        }
        p_ = semicolon + 1;
        continue;
      }
      ++p_;
    }
    return !AtEnd();
  }

  std::string_view t_;
  int limit_;
  size_t p_ = 0;
  std::vector<std::string_view> names_;
  bool too_deep_ = false;
};

}  // namespace

bool XmlNestingWithin(std::string_view text, int limit, std::string* error) {
  // TinyXML reads a text up to its first NUL.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (const char* fault = EncodingFault(text)) {
    if (error != nullptr) *error = fault;
    return false;
  }
  Walker walker(text, limit);
  if (!walker.Run()) {
    if (error != nullptr) *error = "elements nested deeper than " + std::to_string(limit);
    return false;
  }
  return true;
}

bool XmlFileNestingWithin(const std::string& path, int limit, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return XmlNestingWithin(text, limit, error);
}

}  // namespace platform
