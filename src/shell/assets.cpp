/*
 * Turns a request path into a ready answer: the path becomes a table key, the entry found is
 * decompressed, and its content type follows from the decompressed bytes or the key. HTML gets two
 * more steps, in which the nonce goes into the body and the same nonce into the policy built for
 * it. Other bodies leave with an empty policy.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>

#include "base/config.h"

namespace tolvar {
namespace {

const AssetEntry* find(const AssetTable& table, std::string_view key) {
  for (std::size_t i = 0; i < table.count; ++i)
    if (key == table.entries[i].key) return &table.entries[i];
  return nullptr;
}

bool starts_with_bytes(std::string_view body, std::string_view sig) {
  return body.size() >= sig.size() && body.substr(0, sig.size()) == sig;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool decompress(const AssetEntry& e, std::string& out) {
  out.resize(e.plain_size);
  // The decoder takes size as the room in the buffer and sets it to the bytes written. A body
  // larger than plain_size fails; a shorter one is trimmed below.
  std::size_t size = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(e.size, e.body, &size, dst) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  out.resize(size);
  return true;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string asset_content_type(std::string_view key, std::string_view body) {
  // The explicit length is needed because the literal starts with a zero byte; without it the view
  // would be empty, and an empty signature matches every body.
  if (starts_with_bytes(body, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with_bytes(body, "wOFF") || starts_with_bytes(body, "wOF2"))
    return "application/font-woff";
  if (starts_with_bytes(body, std::string_view("\0\1\0\0", 4)) || starts_with_bytes(body, "true"))
    return "application/font-sfnt";
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".wasm")) return "application/wasm";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

std::string make_style_nonce() { return make_random_token(); }


bool serve_asset(const AssetTable& table, std::string_view path, std::string_view nonce,
                 ServedAsset& out) {
  std::string key(path);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');

  const AssetEntry* e = find(table, key);
  // For /timesheet the keys tried are /timesheet, /timesheet.html, /timesheet/index.html and last
  // /index.html.
  if (e == nullptr) e = find(table, key + ".html");
  if (e == nullptr) e = find(table, key + "/index.html");
  if (e == nullptr) e = find(table, "/index.html");
  if (e == nullptr) return false;

  if (!decompress(*e, out.body)) return false;
  // The found entry's key is passed on, not the requested path, so a route answered with the
  // template is typed text/html.
  out.content_type = asset_content_type(e->key, out.body);
  out.content_security_policy.clear();
  if (out.content_type == "text/html") {
    replace_all(out.body, kStyleNoncePlaceholder, nonce);
    out.content_security_policy =
        config::content_security_policy(std::string(nonce), table.script_hashes, table.hash_count);
  }
  return true;
}

}  // namespace tolvar
