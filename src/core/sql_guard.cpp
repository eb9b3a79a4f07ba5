#include "core/sql_guard.h"

#include <glib.h>

#include <cstring>

namespace tolvar {
namespace {

enum class Token { kAttach, kDetach, kVacuum, kInto, kQuestion, kOther };

// The keywords the guard cares about are ASCII, so a word holding any other letter is kOther.
Token classify_word(std::string_view word, bool ascii) {
  if (!ascii || (word.size() != 4 && word.size() != 6)) return Token::kOther;
  char up[6];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::string_view w(up, word.size());
  if (w == "ATTACH") return Token::kAttach;
  if (w == "DETACH") return Token::kDetach;
  if (w == "VACUUM") return Token::kVacuum;
  if (w == "INTO") return Token::kInto;
  return Token::kOther;
}

// Length of the UTF-8 sequence at s[0..n) and its code point; 0 when it is not valid UTF-8.
size_t decode_utf8(const unsigned char* s, size_t n, gunichar* cp) {
  unsigned char c = s[0];
  size_t len;
  gunichar v;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3; v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4; v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = s[k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  *cp = v;
  return len;
}

// What the guard needs of the token list, gathered in one pass without allocating.
struct Tokens {
  bool attach = false;
  bool vacuum = false;
  size_t count = 0;
  Token first[3] = {Token::kOther, Token::kOther, Token::kOther};

  void add(Token t) {
    if (t == Token::kAttach || t == Token::kDetach) attach = true;
    if (t == Token::kVacuum) vacuum = true;
    if (count < 3) first[count] = t;
    ++count;
  }
  bool is_vacuum_into_param() const {
    return count == 3 && first[0] == Token::kVacuum && first[1] == Token::kInto &&
           first[2] == Token::kQuestion;
  }
};

Tokens scan(std::string_view sql) {
  Tokens tokens;
  const auto* s = reinterpret_cast<const unsigned char*>(sql.data());
  const size_t n = sql.size();
  size_t word_start = 0;
  bool in_word = false;
  bool word_ascii = true;
  auto end_word = [&](size_t at) {
    if (!in_word) return;
    tokens.add(classify_word(sql.substr(word_start, at - word_start), word_ascii));
    in_word = false;
  };
  auto skip_to = [&](size_t from, std::string_view what) -> size_t {
    size_t p = sql.find(what, from);
    return p == std::string_view::npos ? n : p + what.size();
  };

  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      end_word(i);
      i = skip_to(i + 2, "\n");
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      end_word(i);
      i = skip_to(i + 2, "*/");
    } else if (c == '"' || c == '\'' || c == '`' || c == '[') {
      // Doubled quotes need no care: the second one opens a new section, so quoted text never
      // yields words either way.
      end_word(i);
      char close = c == '[' ? ']' : static_cast<char>(c);
      i = skip_to(i + 1, std::string_view(&close, 1));
      tokens.add(Token::kOther);
    } else if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
        if (!in_word) { in_word = true; word_start = i; word_ascii = true; }
      } else {
        end_word(i);
        if (c == '?') tokens.add(Token::kQuestion);
      }
      ++i;
    } else {
      gunichar cp = 0;
      size_t len = decode_utf8(s + i, n - i, &cp);
      if (len != 0 && g_unichar_isalnum(cp)) {
        if (!in_word) { in_word = true; word_start = i; }
        word_ascii = false;
        i += len;
      } else {
        // Other characters, and bytes that are not UTF-8, separate words.
        end_word(i);
        i += len == 0 ? 1 : len;
      }
    }
  }
  end_word(n);
  return tokens;
}

}  // namespace

bool is_backup_statement(std::string_view sql) { return scan(sql).is_vacuum_into_param(); }

Status sql_guard(std::string_view sql, const Json& params, const Allowed& allowed) {
  Tokens tokens = scan(sql);
  if (tokens.attach) return Status::fail("Tolvar does not attach other databases.");
  if (!tokens.vacuum) return ok_status();
  if (!tokens.is_vacuum_into_param() || !params.is_array() || params.size() != 1 ||
      !params[0].is_string())
    return Status::fail("A backup needs a target file.");
  // The write-target file-type rule is not applied: a backup's name is the page's own choice.
  auto checked = check_allowed(allowed, params[0].get_ref<const std::string&>());
  if (!checked) return Status::fail(checked.error());
  return ok_status();
}

}  // namespace tolvar
