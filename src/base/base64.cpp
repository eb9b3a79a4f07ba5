/*
 * Converts bytes to padded base64 and back, refusing text that the encoder could not have
 * produced. The decoder first scans the whole text, counting data symbols and padding, then checks
 * the tail, and only then builds output, so a failure never yields partial bytes. Its reverse
 * table is computed at compile time from the encoder's own alphabet, which keeps the two in step.
 */
#include "base/base64.h"

#include <array>

namespace tolvar {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The table has 256 entries so that any byte can index it; -1 marks a byte outside the alphabet.
constexpr std::array<int, 256> make_symbol_values() {
  std::array<int, 256> values{};
  for (int& v : values) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}
constexpr std::array<int, 256> kSymbolValue = make_symbol_values();

std::string invalid_symbol(unsigned char byte, size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended into the other bits. "Man" becomes
    // 0x4D616E, which splits into 19, 22, 5, 46, or "TWFu".
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "M" alone gives 19 and 16, then two pads, "TQ==".
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  using R = Result<std::string>;
  // Reading order decides which fault is named. "=" may only stand in the last two places of a
  // group of four, and only "=" may follow it.
  size_t data = 0;  // symbols before the first "="
  size_t pads = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      if (pads == 0 && i % 4 < 2) return R::fail(invalid_symbol(byte, i));
      if (pads > 0 && i % 4 == 0) return R::fail(invalid_symbol(byte, i));
      ++pads;
      continue;
    }
    // A symbol after padding is blamed on the first "=", whose offset equals data: "AA=A" reports
    // offset 2, not 3.
    if (pads > 0) return R::fail(invalid_symbol('=', data));
    if (kSymbolValue[byte] < 0) return R::fail(invalid_symbol(byte, i));
    ++data;
  }
  switch (data % 4) {
    case 1:
      return R::fail("Invalid input length: " + std::to_string(text.size()));
    case 2:
      if (pads != 2) return R::fail("Invalid padding");
      break;
    case 3:
      if (pads != 1) return R::fail("Invalid padding");
      break;
    default:
      break;
  }
  if (data % 4 != 0) {
    // The bits of the last symbol that would spill past the last byte must be zero, so that each
    // byte string has exactly one encoding.
    unsigned last = static_cast<unsigned>(kSymbolValue[static_cast<unsigned char>(text[data - 1])]);
    // Two symbols carry 12 bits for one byte, leaving 4 spare; three carry 18 for two bytes,
    // leaving 2. "TR==" fails because R is 17 and 17 & 0x0F is 1.
    unsigned spare = data % 4 == 2 ? 0x0F : 0x03;
    if ((last & spare) != 0)
      return R::fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data - 1])) +
                     ", offset " + std::to_string(data - 1) + ".");
  }

  std::string out;
  out.reserve(data / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    // acc is never cleared: older bits shift out at the top, and the 0xFF mask below drops those
    // already written.
    acc = (acc << 6) | static_cast<unsigned>(kSymbolValue[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace tolvar
