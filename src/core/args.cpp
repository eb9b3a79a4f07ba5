/*
 * Turns the JSON text of one call into typed values, or into a single sentence saying why it could
 * not. Args::read walks the command's specs, parses the text once and hands each key's node to
 * Args::read_value, which picks the reader for the type and stores the result as a variant
 * alternative. Records such as the tray picture go through read_record, which drives a table of
 * fields whose callbacks fill a local struct. Reasons travel up unchanged until Args::read wraps
 * them with the key and command. The typed accessors then look values up by key and type, so they
 * depend on the same row that was read.
 */
#include "core/args.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tolvar {
namespace {

void append_hex_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  auto end = std::to_chars(buf, buf + sizeof buf, cp, 16).ptr;
  out += "\\u{";
  out.append(buf, end);
  out += '}';
}

// Characters a debug string shows escaped: controls, and the invisible format characters.
bool unprintable(std::uint32_t cp) {
  // Zero, tab, carriage return and newline fall in the first range too, but debug_quoted gives
  // them their short escapes before it asks here.
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
         (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
}

// The text in double quotes with the escapes of a debug string. The parser has checked the UTF-8.
std::string debug_quoted(std::string_view s) {
  // Walks the text by code point, not by byte, because the choice to escape depends on the whole
  // character.
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto byte = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the sequence length, which holds only for valid UTF-8; a stray
    // continuation byte would be taken for a two-byte lead.
    std::size_t len = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    std::uint32_t cp = len == 1   ? byte
                       : len == 2 ? byte & 0x1f
                       : len == 3 ? byte & 0x0f
                                  : byte & 0x07;
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives
    // 0xE9. The size check keeps the read inside the text.
    for (std::size_t j = 1; j < len && i + j < s.size(); ++j)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3f);
    switch (cp) {
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (unprintable(cp))
          append_hex_escape(out, cp);
        else
          out.append(s.substr(i, len));
    }
    // Advances by the whole sequence, so a printable character is copied with its original bytes
    // and its continuation bytes are not visited again.
    i += len;
  }
  out += '"';
  return out;
}

template <class T>
Result<T> fail_with(std::string why) {
  return Result<T>::fail(std::move(why));
}

// Reads an array element by element; the first failing element's reason is the answer.
template <class T, class ReadOne>
Result<std::vector<T>> read_sequence(const JsonNode& node, ReadOne read_one) {
  // A non-array is refused as a whole. An element's failure passes through without its index, so
  // the answer does not tell which element was wrong.
  if (node.kind != JsonNode::Kind::array)
    return fail_with<std::vector<T>>(reason::invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const JsonNode& item : node.items) {
    auto one = read_one(item);
    if (!one) return fail_with<std::vector<T>>(one.error());
    out.push_back(std::move(one).value());
  }
  return out;
}

// One [SQL text, parameters] pair, as the reader checks a two-element tuple.
Status check_statement(const JsonNode& node) {
  constexpr std::string_view kTuple = "a tuple of size 2";
  // The order of the checks decides which reason wins. [5] reports the integer where a string
  // belongs, not the length 1, and ["x", 5, 6] reports the second element's type, not the length
  // 3. The parameter values themselves are not looked at.
  if (node.kind != JsonNode::Kind::array) return Status::fail(reason::invalid_type(node, kTuple));
  if (node.items.empty()) return Status::fail(reason::invalid_length(0, kTuple));
  if (auto sql = read_text(node.items[0]); !sql) return Status::fail(sql.error());
  if (node.items.size() < 2) return Status::fail(reason::invalid_length(1, kTuple));
  if (node.items[1].kind != JsonNode::Kind::array)
    return Status::fail(reason::invalid_type(node.items[1], "a sequence"));
  if (node.items.size() > 2)
    return Status::fail(reason::invalid_length(node.items.size(), "fewer elements in array"));
  return ok_status();
}

// On failure `into` keeps its old content, because read_into assigns only after the whole list was
// read.
Status store_texts(const JsonNode& node, std::vector<std::string>& into) {
  return read_into(read_texts(node), into);
}

}  // namespace

namespace reason {

std::string found(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::null:
      return "null";
    case JsonNode::Kind::boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::integer:
      return "integer `" + std::to_string(node.integer) + "`";
    case JsonNode::Kind::unsigned_integer:
      return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case JsonNode::Kind::floating:
      return "floating point `" + float_text(node.floating) + "`";
    case JsonNode::Kind::string:
      return "string " + debug_quoted(node.string);
    case JsonNode::Kind::array:
      return "sequence";
    case JsonNode::Kind::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const JsonNode& node, std::string_view expected) {
  return "invalid type: " + found(node) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

// Gets the shortest round-trip digits from to_chars, then places the point itself, as the reader's
// layout differs from the library's. For 1.5e-7 the digits are "15" and the exponent -7, so k is
// -8 and kk is -6, which ends in the scientific form.
std::string float_text(double value) {
  std::string out;
  // signbit also sees the sign of negative zero, which value < 0 would miss, so -0.0 is written
  // "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // d[.ddd]e±XX, shortest digits
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus but no leading plus, so the plus of "1e+20" has to go first or the
  // exponent would stay 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Positional while the point lies within 16 digits, else scientific with a bare exponent.
  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // position of the decimal point
  // A whole number, padded with zeros: 100 has digits "1", k 2 and kk 3, giving "100.0". The limit
  // falls between 1e15, written out in full, and 1e16, which stays scientific.
  if (0 <= k && kk <= 16)
    return out + digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  // The point falls inside the digits: 1.5 has digits "15" and kk 1, so one digit stands before
  // it.
  if (0 < kk && kk <= 16)
    return out + digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  // Small fractions get -kk zeros after the point: 0.001 has kk -2 and gives "0.001". 0.00001 (kk
  // -4) is the last power of ten written this way; 1e-6 has kk -5 and falls through.
  if (-5 < kk && kk <= 0)
    return out + "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  // A single digit takes no point, so the result is "1e20" and not "1.e20". The exponent is kk - 1
  // because one digit stands before the point.
  if (length == 1) return out + digits + "e" + std::to_string(kk - 1);
  return out + digits[0] + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
}

}  // namespace reason

Result<std::string> read_text(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::string)
    return fail_with<std::string>(reason::invalid_type(node, "a string"));
  return node.string;
}

Result<bool> read_boolean(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::boolean)
    return fail_with<bool>(reason::invalid_type(node, "a boolean"));
  return node.boolean;
}

// Integers arrive in two kinds, and an unsigned one is accepted up to 9223372036854775807. One
// more is an "invalid value", since the type was right and only the range was not; a floating node
// such as 1.0 is an "invalid type".
Result<std::int64_t> read_i64(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::integer) return node.integer;
  if (node.kind == JsonNode::Kind::unsigned_integer) {
    if (node.unsigned_integer <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(node.unsigned_integer);
    return fail_with<std::int64_t>("invalid value: " + reason::found(node) + ", expected i64");
  }
  return fail_with<std::int64_t>(reason::invalid_type(node, "i64"));
}

Result<std::vector<std::string>> read_texts(const JsonNode& node) {
  return read_sequence<std::string>(node, read_text);
}

Result<Json> read_json_array(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::array)
    return fail_with<Json>(reason::invalid_type(node, "a sequence"));
  return to_json(node);
}

// Checks every statement before converting anything, so a list with one bad pair yields no Json at
// all.
Result<Json> read_statements(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::array)
    return fail_with<Json>(reason::invalid_type(node, "a sequence"));
  for (const JsonNode& item : node.items)
    if (auto s = check_statement(item); !s) return fail_with<Json>(s.error());
  return to_json(node);
}

Status read_record(const JsonNode& node, std::string_view record,
                   const std::vector<RecordField>& fields, bool refuse_repeated_keys) {
  const std::string expecting = "struct " + std::string(record);
  if (node.kind == JsonNode::Kind::array) {
    // Goes by the fields, not the items, so that a short array is judged by what each missing
    // field allows.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= node.items.size()) {
        // Goes on rather than stopping, because a later field may still be required. For TrayInfo,
        // [true, "x"] passes over `status` at index 2 and fails at `recent` with "invalid length
        // 3, expected struct TrayInfo with 5 elements": the number is the failing field's
        // position.
        if (fields[i].absent == RecordField::Absent::empty) continue;
        return Status::fail(reason::invalid_length(
            i, expecting + " with " + std::to_string(fields.size()) + " elements"));
      }
      if (auto s = fields[i].read(node.items[i]); !s) return s;
    }
    // Checked after the fields, so a wrong value among the known positions is reported before the
    // surplus.
    if (node.items.size() > fields.size())
      return Status::fail(reason::invalid_length(node.items.size(), "fewer elements in array"));
    return ok_status();
  }
  if (node.kind != JsonNode::Kind::object)
    return Status::fail(reason::invalid_type(node, expecting));

  std::vector<bool> seen(fields.size(), false);
  // Members are taken in the order of the JSON text, so with several bad values the first one
  // written by the page gives the reason.
  for (std::size_t m = 0; m < node.members.size(); ++m) {
    const auto& [key, value] = node.members[m];
    std::size_t f = 0;
    while (f < fields.size() && fields[f].name != key) ++f;
    if (f == fields.size()) continue;                                 // not a field of the record
    // Compares addresses, so `value` must stay a reference into the node; a copy would never
    // match. An overridden earlier value is skipped unread, and its wrong type does no harm.
    if (!refuse_repeated_keys && node.find(key) != &value) continue;  // a later one counts
    // Tested before the value is read: a second "id" is a duplicate even when its value has the
    // wrong type, while a bad first one is reported as such.
    if (seen[f]) return Status::fail(reason::duplicate_field(key));
    seen[f] = true;
    if (auto s = fields[f].read(value); !s) return s;
  }
  // Runs only after all present members were read, so a wrong value wins over a missing field. Of
  // several missing fields, the first in table order is named.
  for (std::size_t f = 0; f < fields.size(); ++f)
    if (!seen[f] && fields[f].absent == RecordField::Absent::refused)
      return Status::fail(reason::missing_field(fields[f].name));
  return ok_status();
}

Result<MailDraft> read_mail_draft(const JsonNode& node) {
  MailDraft d;
  using A = RecordField::Absent;
  // The callbacks write into the local draft by reference, so the table must not outlive it. The
  // order of the rows is also the order of the array form; moving one changes what such an array
  // means.
  const std::vector<RecordField> fields = {
      {"to", A::refused, [&](const JsonNode& v) { return store_texts(v, d.to); }},
      {"cc", A::refused, [&](const JsonNode& v) { return store_texts(v, d.cc); }},
      {"subject", A::refused,
       [&](const JsonNode& v) { return read_into(read_text(v), d.subject); }},
      {"body", A::refused, [&](const JsonNode& v) { return read_into(read_text(v), d.body); }},
      {"attachment", A::none,
       [&](const JsonNode& v) -> Status {
         // Null and an absent key both mean no attachment. In the array form the position must be
         // there, but may hold null.
         if (v.kind == JsonNode::Kind::null) {
           d.attachment.reset();
           return ok_status();
         }
         auto text = read_text(v);
         if (!text) return Status::fail(text.error());
         d.attachment = std::move(text).value();
         return ok_status();
       }},
      {"extra", A::refused, [&](const JsonNode& v) { return store_texts(v, d.extra); }},
  };
  // The draft is an ordinary object of the call: a repeated key means its last value.
  if (auto s = read_record(node, "MailDraft", fields, false); !s)
    return fail_with<MailDraft>(s.error());
  return d;
}

Result<Args> Args::read(const Call& call, std::span<const ArgSpec> specs) {
  Args args;
  // Filled at the first key and reused for the rest. It lives outside the loop because `node`
  // points into it.
  std::optional<Result<JsonNode>> parsed;
  for (const ArgSpec& spec : specs) {
    const std::string key(spec.key);
    auto refuse = [&](const std::string& why) {
      return Result<Args>::fail("invalid args `" + key + "` for command `" + call.name +
                                "`: " + why);
    };
    // Sits inside the loop, so a command whose row has no keys accepts a bytes payload.
    if (call.bytes_payload)
      return refuse("command " + call.name + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    // No arguments at all is an empty object (a call without keys sends none).
    if (!parsed) {
      JsonNode empty;
      empty.kind = JsonNode::Kind::object;
      parsed = call.args.empty() ? Result<JsonNode>(std::move(empty)) : parse_json_node(call.args);
    }
    // A text that does not parse is blamed on the first key of the row, as the loop ends there.
    if (!parsed->ok()) return refuse(parsed->error());
    const JsonNode* node = parsed->value().find(spec.key);
    auto value =
        read_value(spec.type, node, "command " + call.name + " missing required key " + key);
    if (!value) return refuse(value.error());
    args.values_.emplace_back(key, std::move(value).value());
  }
  return args;
}

// A null pointer means the key is absent, a null node that the page sent null. The *_or_null types
// treat both as no value; for other types absence gives `missing`, while null goes to the reader
// and comes back as "invalid type: null, expected a string" or the like.
Result<Args::Value> Args::read_value(ArgType type, const JsonNode* node,
                                     const std::string& missing) {
  auto is_none = [&] { return node == nullptr || node->kind == JsonNode::Kind::null; };
  // The reader's own result type picks the variant alternative, so a new reader needs its type in
  // Value. Naming the alternative avoids a choice by conversion between, say, std::string and
  // std::optional<std::string>.
  auto wrap = [](auto r) -> Result<Value> {
    using T = std::decay_t<decltype(std::move(r).value())>;
    if (!r) return Result<Value>::fail(r.error());
    return Value(std::in_place_type<T>, std::move(r).value());
  };
  // The optional types must be settled before the absence check below, which would refuse them.
  switch (type) {
    case ArgType::text_or_null:
      if (is_none()) return Value(std::in_place_type<std::optional<std::string>>);
      if (auto r = read_text(*node); !r)
        return Result<Value>::fail(r.error());
      else
        return Value(std::in_place_type<std::optional<std::string>>, std::move(r).value());
    case ArgType::boolean_or_null:
      if (is_none()) return Value(std::in_place_type<std::optional<bool>>);
      if (auto r = read_boolean(*node); !r)
        return Result<Value>::fail(r.error());
      else
        return Value(std::in_place_type<std::optional<bool>>, r.value());
    default:
      break;
  }
  if (node == nullptr) return Result<Value>::fail(missing);
  switch (type) {
    case ArgType::text:
      return wrap(read_text(*node));
    case ArgType::boolean:
      return wrap(read_boolean(*node));
    case ArgType::texts:
      return wrap(read_texts(*node));
    case ArgType::json_array:
      return wrap(read_json_array(*node));
    case ArgType::statements:
      return wrap(read_statements(*node));
    case ArgType::tray_info:
      return wrap(read_tray_info(*node));
    case ArgType::mail_draft:
      return wrap(read_mail_draft(*node));
    // These returned from the first switch already; they are listed so that this one names every
    // ArgType and a compiler can warn about a new one.
    case ArgType::text_or_null:
    case ArgType::boolean_or_null:
      break;
  }
  return Result<Value>::fail(missing);
}

// The references point into this Args, so they hold only while it lives, and a value moved out
// through one is gone for the next caller.
std::string& Args::text(std::string_view key) { return get<std::string>(key); }
std::optional<std::string>& Args::text_or_null(std::string_view key) {
  return get<std::optional<std::string>>(key);
}
bool Args::boolean(std::string_view key) { return get<bool>(key); }
std::optional<bool> Args::boolean_or_null(std::string_view key) {
  return get<std::optional<bool>>(key);
}
std::vector<std::string>& Args::texts(std::string_view key) {
  return get<std::vector<std::string>>(key);
}
Json& Args::json_array(std::string_view key) { return get<Json>(key); }

// Reached both for an unknown key and for a known key asked with the wrong type, as get() matches
// on the two together. A text_or_null key asked with text() ends here.
void Args::throw_unknown(std::string_view key) {
  throw std::logic_error("the command has no argument " + std::string(key) + " of that type");
}

// Repeated keys are refused here, unlike in a mail draft: {"id":1,"id":2,"label":"a"} fails with
// "duplicate field `id`".
Result<Recent> read_recent(const JsonNode& node) {
  Recent r;
  using A = RecordField::Absent;
  const std::vector<RecordField> fields = {
      {"id", A::refused, [&](const JsonNode& v) { return read_into(read_i64(v), r.id); }},
      {"label", A::refused, [&](const JsonNode& v) { return read_into(read_text(v), r.label); }},
  };
  if (auto s = read_record(node, "Recent", fields, true); !s)
    return Result<Recent>::fail(s.error());
  return r;
}

// The struct is filled field by field but returned only when the whole record was good, so a
// caller never sees a half-read picture.
Result<TrayInfo> read_tray_info(const JsonNode& node) {
  TrayInfo t;
  using A = RecordField::Absent;
  const std::vector<RecordField> fields = {
      {"running", A::refused,
       [&](const JsonNode& v) { return read_into(read_boolean(v), t.running); }},
      {"tooltip", A::refused,
       [&](const JsonNode& v) { return read_into(read_text(v), t.tooltip); }},
      // Only absence means empty; null is refused like any other wrong type.
      {"status", A::empty, [&](const JsonNode& v) { return read_into(read_text(v), t.status); }},
      {"recent", A::refused,
       [&](const JsonNode& v) -> Status {
         // An empty array is a valid list. One bad entry refuses the whole picture, with that
         // entry's reason passed on as it is.
         if (v.kind != JsonNode::Kind::array)
           return Status::fail(reason::invalid_type(v, "a sequence"));
         t.recent.clear();
         for (const JsonNode& item : v.items) {
           auto one = read_recent(item);
           if (!one) return Status::fail(one.error());
           t.recent.push_back(std::move(one).value());
         }
         return ok_status();
       }},
      {"keepInTray", A::refused,
       [&](const JsonNode& v) { return read_into(read_boolean(v), t.keepInTray); }},
  };
  if (auto s = read_record(node, "TrayInfo", fields, true); !s)
    return Result<TrayInfo>::fail(s.error());
  return t;
}

}  // namespace tolvar
