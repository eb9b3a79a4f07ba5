// The page's files, compiled into the executable, and the rules by which they are served.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/random.h"

namespace tolvar {

struct AssetEntry {
  const char* key;            // "/index.html", "/assets/index-AbCd1234.js"
  const unsigned char* body;  // Brotli-compressed
  std::size_t size;           // compressed bytes
  std::size_t plain_size;     // bytes once decompressed
};

struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;
  // Base64 SHA-256 digests of the script modules' exact bytes.
  const char* const* script_hashes;
  std::size_t hash_count;
};

// The table generated from the page build; linked from the tolvar_assets library.
AssetTable embedded_assets();

// One answer of the app origin.
struct ServedAsset {
  std::string body;
  std::string content_type;
  // The full policy for an HTML body; empty for every other body.
  std::string content_security_policy;
};

// Serves a request path of the app origin ("/", "", "/timesheet", "/assets/x.js"). A path that is
// not in the table, after trying ".html" and "/index.html", answers with the page template, so
// route-like paths load the page. `nonce` replaces the style-nonce placeholder of an HTML body.
// Returns false only when the table has no page template or a body fails to decompress.
bool serve_asset(const AssetTable& table, std::string_view path, std::string_view nonce,
                 ServedAsset& out);

// The content type by the body's signature first, then by the key's extension.
std::string asset_content_type(std::string_view key, std::string_view body);

// A fresh random style nonce (make_random_token).
std::string make_style_nonce();

// The placeholder the page template carries where the nonce goes.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TOLVAR_STYLE_NONCE__";

}  // namespace tolvar
