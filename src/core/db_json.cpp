/*
 * Carries values across the SQL bridge: JSON parameters become SQLite bindings, and result rows
 * become JSON text. Binding goes through the parameter array and picks the SQLite call by each
 * value's JSON type. On the way back, the column names are turned into finished key texts before
 * the first step, and each row then appends those keys and its values in turn to one growing
 * string. Names and text values pass through the same UTF-8 check, so bad bytes in the database
 * cannot make the answer invalid. The statement is neither reset nor finalized here; that stays
 * with the caller.
 */
#include "core/db_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "core/sqlite_error.h"

namespace tolvar {
namespace {

// 0: copied as is; 1: escaped; 2: start of a multi-byte sequence, validated.
constexpr auto kByteClass = [] {
  std::array<unsigned char, 256> t{};
  // JSON demands escapes only for the control characters below 0x20, the quote and the backslash,
  // so 0x7F stays in class 0.
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Length of the valid UTF-8 sequence at s; 0 when invalid, with *bad set to the bytes of its
// maximal ill-formed prefix (each such prefix becomes one U+FFFD, as most decoders do).
size_t utf8_sequence(const unsigned char* s, size_t n, size_t* bad) {
  unsigned char c = s[0];
  size_t len;
  // These bounds apply to the second byte alone. The narrowed ones refuse overlong forms (after E0
  // and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // The length test comes before the read, so a sequence cut off by the end of the text is never
  // read past it. For E2 82 41, the byte 41 fails at k = 2, so bad is 2 and the caller goes on at
  // 41, which survives as "A".
  for (size_t k = 1; k < len; ++k) {
    if (k >= n) { *bad = k; return 0; }
    unsigned char b = s[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) { *bad = k; return 0; }
  }
  return len;
}

// Bytes from run up to i are accepted but not yet copied; they go out in one append when something
// must be replaced, or at the end. For a"b, the quote at i = 1 flushes a, writes the escape and
// sets run to 2, and the last append writes b. Every branch that writes a replacement must
// therefore move run past the bytes it replaced.
void append_json_string(std::string& out, const unsigned char* s, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0, i = 0;
  while (i < n) {
    unsigned char cls = kByteClass[s[i]];
    if (cls == 0) { ++i; continue; }
    if (cls == 2) {
      size_t bad = 0;
      size_t len = utf8_sequence(s + i, n - i, &bad);
      if (len != 0) { i += len; continue; }
      out.append(reinterpret_cast<const char*>(s + run), i - run);
      out.append("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s + run), i - run);
    unsigned char c = s[i];
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(s + run), n - run);
  out.push_back('"');
}

// "0," .. "255," for blob bytes.
struct ByteTexts {
  // Three digits at most and no terminator counted on: readers must take the length from len.
  char text[256][4];
  unsigned char len[256];
  ByteTexts() {
    for (int b = 0; b < 256; ++b) {
      auto r = std::to_chars(text[b], text[b] + 4, b);
      len[b] = static_cast<unsigned char>(r.ptr - text[b]);
    }
  }
};
const ByteTexts kByteTexts;

void append_value(std::string& out, sqlite3_stmt* stmt, int col) {
  // Large enough that the to_chars results need no check: a 64-bit integer takes at most 20
  // characters, a shortest round-trip double at most 24.
  char buf[40];
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: {
      auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(stmt, col));
      out.append(buf, r.ptr);
      break;
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, col);
      if (!std::isfinite(v)) { out.append("null"); break; }
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, r.ptr);
      // Keep it a real for readers that tell 2 from 2.0.
      if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr)
        out.append(".0");
      break;
    }
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(stmt, col);
      // Asked after sqlite3_column_text, which may convert the value to UTF-8; the count then
      // belongs to the converted text.
      int n = sqlite3_column_bytes(stmt, col);
      if (t == nullptr) throw std::bad_alloc();
      append_json_string(out, t, static_cast<size_t>(n));
      break;
    }
    case SQLITE_BLOB: {
      // SQLite gives a null pointer for a blob of no bytes; the loop then never runs and the
      // answer is [].
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
      int n = sqlite3_column_bytes(stmt, col);
      out.push_back('[');
      for (int k = 0; k < n; ++k) {
        if (k != 0) out.push_back(',');
        out.append(kByteTexts.text[b[k]], kByteTexts.len[b[k]]);
      }
      out.push_back(']');
      break;
    }
    default:
      out.append("null");
  }
}

// The member keys of a row object, written once per query: ascending byte order of the names,
// one member per distinct name holding the later column.
struct RowShape {
  // Runs parallel to keys: keys[k] is written just before the value of columns[k].
  std::vector<int> columns;
  std::vector<std::string> keys;  // `{"name":` for the first, `,"name":` for the rest
};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replace_bad_utf8(const unsigned char* s, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) { out.push_back(static_cast<char>(s[i++])); continue; }
    size_t bad = 0;
    size_t len = utf8_sequence(s + i, n - i, &bad);
    if (len != 0) {
      out.append(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

RowShape row_shape(sqlite3_stmt* stmt) {
  int ncol = sqlite3_column_count(stmt);
  std::vector<std::string> names(ncol);
  for (int c = 0; c < ncol; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    if (name == nullptr) throw std::bad_alloc();
    // Repaired before sorting, so names that become equal through the replacement count as
    // duplicates too.
    names[c] = replace_bad_utf8(reinterpret_cast<const unsigned char*>(name), std::strlen(name));
  }
  std::vector<int> order(ncol);
  std::iota(order.begin(), order.end(), 0);
  // Stability keeps equal names in column order, so the last of a run is the later column. Columns
  // b, a, b sort to 1, 0, 2; the loop skips 0 and keeps columns 1 and 2 for a and b.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
  RowShape shape;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[order[k]] == names[order[k + 1]]) continue;  // later wins
    std::string key(shape.columns.empty() ? "{" : ",");
    append_json_string(key, reinterpret_cast<const unsigned char*>(names[order[k]].data()),
                       names[order[k]].size());
    key.push_back(':');
    shape.keys.push_back(std::move(key));
    shape.columns.push_back(order[k]);
  }
  return shape;
}

Status bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // 9223372036854775807 still binds as an integer; one more binds as a real and may lose low
      // digits.
      rc = u <= static_cast<uint64_t>(INT64_MAX)
               ? sqlite3_bind_int64(stmt, index, static_cast<int64_t>(u))
               : sqlite3_bind_double(stmt, index, static_cast<double>(u));
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (s.size() >= static_cast<size_t>(INT_MAX)) return Status::fail(sqlite_code_text(SQLITE_TOOBIG));
      // The explicit length keeps embedded zero bytes in the text.
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    // The replace handler keeps dump from throwing on invalid UTF-8. SQLITE_TRANSIENT makes SQLite
    // copy the text, which is needed because s ends with this block.
    default: {
      // Arrays and objects go in as their compact JSON text (object keys already sorted).
      std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (s.size() >= static_cast<size_t>(INT_MAX)) return Status::fail(sqlite_code_text(SQLITE_TOOBIG));
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  if (rc != SQLITE_OK) return Status::fail(sqlite_error_text(db));
  return ok_status();
}

}  // namespace

Status bind_json_params(sqlite3* db, sqlite3_stmt* stmt, const Json& params) {
  const auto& values = params.get_ref<const Json::array_t&>();
  // SQLite reports the highest parameter index, not the number of placeholders: a statement using
  // only ?3 needs three values.
  const size_t needed = stmt != nullptr ? static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) : 0;
  size_t got = 0;
  for (const Json& v : values) {
    ++got;
    // Stops before binding past the last parameter, which also keeps a null stmt away from
    // bind_value. The count in the message thus ends at one too many: five values for two
    // parameters report "Got 3, needed 2".
    if (got > needed) break;
    Status bound = bind_value(db, stmt, static_cast<int>(got), v);
    if (!bound) return bound;
  }
  if (got != needed)
    return Status::fail("Wrong number of parameters passed to query. Got " + std::to_string(got) +
                        ", needed " + std::to_string(needed));
  return ok_status();
}

int append_rows_json(std::string& out, sqlite3_stmt* stmt) {
  out.push_back('[');
  if (stmt == nullptr) {
    out.push_back(']');
    return SQLITE_DONE;
  }
  const RowShape shape = row_shape(stmt);
  int rc;
  bool first = true;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!first) out.push_back(',');
    first = false;
    // The opening brace is normally part of the first key, so a row without keys needs its own.
    if (shape.columns.empty()) out.push_back('{');
    for (size_t k = 0; k < shape.columns.size(); ++k) {
      out.append(shape.keys[k]);
      append_value(out, stmt, shape.columns[k]);
    }
    out.push_back('}');
  }
  // After an error the array is left unclosed, so the caller must check the code before using the
  // text.
  if (rc == SQLITE_DONE) out.push_back(']');
  return rc;
}

}  // namespace tolvar
