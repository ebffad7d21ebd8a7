// The values of the external-interface XML notation spoken on the SDK port.
//
// A request is an invoke element whose arguments are values; every answer and
// notification is an invoke built from values:
//   <invoke name='NAME' returntype="xml"><arguments>VALUES</arguments></invoke>
// with the value elements <null/>, <boolean>, <number>, <string>, <array> and
// <object> (array and object members are <property id="..."> elements).
//
// An `ExternalValue` holds exactly one of seven kinds (null, bool, int, double,
// string, array, object); a default value is null. Values copy deeply. Object keys are
// kept sorted byte-wise and occur once.
//
// Conversions never throw: they return ExternalResult::kTypeError and leave the output
// untouched when the value holds a kind they do not accept; the caller then stops the
// operation without effect.
//
// Text written here is well-formed XML: string contents and object keys have &, < and
// > escaped (and " inside attribute values); text without those characters is written
// unchanged. The reader takes them back as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TiXmlElement;

namespace JY_KV_Service {

class ExternalValue;

using ExternalArray = std::vector<ExternalValue>;
using ExternalObject = std::map<std::string, ExternalValue, std::less<>>;

// The kinds, in declaration order.
enum class ExternalKind : uint8_t { kNull = 0, kBool, kInt, kDouble, kString, kArray, kObject };

const char* ExternalKindName(ExternalKind kind);

enum class ExternalResult : int32_t {
  kOk = 0,
  kTypeError = -1,  // the value holds a kind the conversion does not accept
};

class ExternalValue {
 public:
  ExternalValue() = default;  // null
  ExternalValue(std::nullptr_t) {}
  ExternalValue(bool value) : value_(value) {}
  ExternalValue(int32_t value) : value_(value) {}
  ExternalValue(double value) : value_(value) {}
  ExternalValue(std::string value) : value_(std::move(value)) {}
  ExternalValue(const char* value) : value_(std::string(value)) {}
  ExternalValue(ExternalArray value) : value_(std::move(value)) {}
  ExternalValue(ExternalObject value) : value_(std::move(value)) {}

  ExternalKind Kind() const { return static_cast<ExternalKind>(value_.index()); }
  bool IsNull() const { return Kind() == ExternalKind::kNull; }

  // An int unchanged; a double truncated toward zero and held at the int32 range (NaN
  // gives 0). Any other kind: kTypeError.
  ExternalResult ToInt(int32_t& out) const;
  // A double unchanged; an int converted. Any other kind: kTypeError.
  ExternalResult ToDouble(double& out) const;
  // A string. Any other kind: kTypeError.
  ExternalResult ToString(std::string& out) const;
  // The array; null gives an empty array. Any other kind: kTypeError.
  ExternalResult ToArray(ExternalArray& out) const;
  // The object; null gives an empty object. Any other kind: kTypeError.
  ExternalResult ToObject(ExternalObject& out) const;

  // Direct access for a value known to hold the kind (nullptr otherwise).
  const bool* IfBool() const { return std::get_if<bool>(&value_); }
  const int32_t* IfInt() const { return std::get_if<int32_t>(&value_); }
  const double* IfDouble() const { return std::get_if<double>(&value_); }
  const std::string* IfString() const { return std::get_if<std::string>(&value_); }
  const ExternalArray* IfArray() const { return std::get_if<ExternalArray>(&value_); }
  const ExternalObject* IfObject() const { return std::get_if<ExternalObject>(&value_); }

  friend bool operator==(const ExternalValue& a, const ExternalValue& b) {
    return a.value_ == b.value_;
  }

 private:
  std::variant<std::monostate, bool, int32_t, double, std::string, ExternalArray, ExternalObject>
      value_;
};

// The value's text (see the header comment), appended to `out`.
void WriteExternalValue(const ExternalValue& value, std::string& out);
// The value's text.
std::string WriteExternalValue(const ExternalValue& value);
// The concatenated text of `values`, nothing between them.
std::string WriteExternalValues(const std::vector<ExternalValue>& values);

// <invoke name='NAME' returntype="xml"><arguments>ARGUMENTS</arguments></invoke>.
// `argumentsText` is written values (taken as it is); the name is escaped.
std::string BuildInvoke(std::string_view name, std::string_view argumentsText);

// The value of one value element, by its name: number, string, boolean, array, object;
// any other name (null included) reads as null. Never fails: a number or boolean
// without text reads 0 / false, an array property without a value element reads null,
// and nesting past kMaxExternalDepth levels reads null.
inline constexpr int kMaxExternalDepth = 32;
ExternalValue ReadExternalValue(const TiXmlElement& element);

// Parses `text` as an invoke. True with the name and the argument values when it is
// one; false (outputs cleared) when the text is not XML, is nested deeper than
// kMaxExternalDepth levels, or lacks the invoke element, its name or its arguments.
bool ParseInvoke(std::string_view text, std::string& name, std::vector<ExternalValue>& arguments);

// Test output.
void PrintTo(const ExternalValue& value, std::ostream* os);

}  // namespace JY_KV_Service
