// Reading the arguments of one call from the page: the keys a command's row names, in the row's
// order, each converted to its type with the usual rules of the JSON reader and its reasons.
//
// A reason is one of these forms (a key, command or field name in place of the braces):
//   command {command} missing required key {key}
//   command {command} expected a value for key {key} but the IPC call used a bytes payload
//   invalid type: {found}, expected {expected}
//   invalid value: integer `{n}`, expected i64
//   invalid length {n}, expected {expected}
//   missing field `{field}`
//   duplicate field `{field}`
// {found} names the value: null, boolean `true`, integer `-5`, floating point `1.5` (shortest
// round-trip digits: `1.0`, `1e20`, `1.5e-7`), string "a\"b" (quoted and escaped as a debug
// string), sequence (an array), map (an object). {expected} is "a string", "a boolean", "i64", "a
// sequence", "a tuple of size 2", "struct {Record}", "struct {Record} with {n} elements" or "fewer
// elements in array". A failed key is answered as
//   invalid args `{key}` for command `{command}`: {reason}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/call.h"
#include "core/json_node.h"
#include "core/tray_info.h"

namespace tolvar {

// The reason texts of the forms above.
namespace reason {
std::string found(const JsonNode& node);
std::string invalid_type(const JsonNode& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// A finite double in the reader's shortest form ("1.0", "0.001", "1e20", "-1.5e-7").
std::string float_text(double value);
}  // namespace reason

// Typed readers of one value; a failure carries the bare reason.
Result<std::string> read_text(const JsonNode& node);
Result<bool> read_boolean(const JsonNode& node);
Result<std::int64_t> read_i64(const JsonNode& node);
Result<std::vector<std::string>> read_texts(const JsonNode& node);
// Any array, its elements as they are.
Result<Json> read_json_array(const JsonNode& node);

// Moves a read value into a record's field; the failure's reason otherwise.
template <class T>
Status read_into(Result<T> read, T& field) {
  if (!read) return Status::fail(read.error());
  field = std::move(read).value();
  return ok_status();
}

// One field of a record (TrayInfo, MailDraft): how it is named, what its absence means, and how its
// value is read into the record being built.
struct RecordField {
  enum class Absent {
    refused,  // "missing field", or in the array form "invalid length"
    none,     // an optional value: absent from an object means none; the array form needs it
    empty,    // a value with a default: absent in either form leaves the default
  };
  std::string_view name;
  Absent absent;
  std::function<Status(const JsonNode&)> read;
};

// Reads a record given as an object (keys matched exactly, unknown keys ignored) or as an array of
// its values in field order (fewer than the required fields, or more than all, refused). With
// refuse_repeated_keys a field's key given twice is refused; without, the last one counts.
// Reading stops at the first failure; its reason is the answer.
Status read_record(const JsonNode& node, std::string_view record,
                   const std::vector<RecordField>& fields, bool refuse_repeated_keys);

// The draft argument of mail_draft.
struct MailDraft {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  std::optional<std::string> attachment;
  std::vector<std::string> extra;
};

// A statement list (db_run_many, db_all_many): an array of [SQL text, array of parameter values],
// checked and kept as Json.
Result<Json> read_statements(const JsonNode& node);
Result<MailDraft> read_mail_draft(const JsonNode& node);

// The tray picture of set_tray (tray_info.h), read as an object or as an array of its five
// values (Recent: its two) in the order of its fields. Keys are matched exactly and unknown keys ignored; a key given twice, a missing key other
// than `status`, null for any value, an `id` with a fraction or an exponent or outside the signed
// 64-bit range, and an array of the wrong length are refused with the JSON reader's reason.
Result<TrayInfo> read_tray_info(const JsonNode& node);
Result<Recent> read_recent(const JsonNode& node);

// The types a command's row can give its keys. The *_or_null types accept null or an absent key as
// no value; every other key must be present.
enum class ArgType {
  text,             // std::string
  text_or_null,     // std::optional<std::string>
  boolean,          // bool
  boolean_or_null,  // std::optional<bool>
  texts,            // std::vector<std::string>
  json_array,       // Json, an array of any values
  statements,       // Json, a checked statement list (read with json_array)
  tray_info,        // TrayInfo
  mail_draft,       // MailDraft
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// The arguments of one call, read and converted before the command's body runs. A body asks only
// for keys of its own row with the accessor of the row's type; anything else is a fault of the
// table and throws std::logic_error. Values may be moved out.
class Args {
 public:
  // Reads the keys in order. The first key that fails ends the reading and gives
  // "invalid args `{key}` for command `{command}`: {reason}"; later keys are not read. Keys the row
  // does not name are ignored. The call's JSON text is parsed only when the row has keys.
  static Result<Args> read(const Call& call, std::span<const ArgSpec> specs);

  std::string& text(std::string_view key);
  std::optional<std::string>& text_or_null(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> boolean_or_null(std::string_view key);
  std::vector<std::string>& texts(std::string_view key);
  // A json_array or statements key.
  Json& json_array(std::string_view key);
  // TrayInfo or MailDraft.
  template <class T>
  T& object(std::string_view key) {
    return get<T>(key);
  }

 private:
  using Value = std::variant<std::string, std::optional<std::string>, bool, std::optional<bool>,
                             std::vector<std::string>, Json, TrayInfo, MailDraft>;

  template <class T>
  T& get(std::string_view key) {
    for (auto& [k, v] : values_)
      if (k == key)
        if (T* t = std::get_if<T>(&v)) return *t;
    throw_unknown(key);
  }
  static Result<Value> read_value(ArgType type, const JsonNode* node, const std::string& missing);
  [[noreturn]] static void throw_unknown(std::string_view key);

  std::vector<std::pair<std::string, Value>> values_;
};

}  // namespace tolvar
