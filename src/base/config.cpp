/*
 * Builds the content-security policy text from one ordered table of directives. Every call works
 * on a fresh copy of that table, so the nonce and hashes added for one response do not carry over
 * into the next.
 */
#include "base/config.h"

#include <string_view>
#include <vector>

namespace tolvar::config {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> directives() {
  return {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:", "asset:", "http://asset.localhost"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", std::string("https://") + kHarvestApiHost,
        std::string("https://") + kHarvestIdHost}},
      {"font-src", {"'self'", "data:"}},
  };
}

std::string join(const std::vector<Directive>& ds) {
  std::string out;
  for (const auto& d : ds) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace

std::string base_content_security_policy() { return join(directives()); }

// script_hashes must hold at least hash_count strings; with a count of zero it is not read. Nonce
// and hashes go in verbatim, so they must already be in the form the policy needs.
std::string content_security_policy(const std::string& nonce, const char* const* script_hashes,
                                    std::size_t hash_count) {
  auto ds = directives();
  for (auto& d : ds) {
    // Browsers that support nonces ignore 'unsafe-inline' in a directive that carries one, so
    // adding it narrows style-src.
    if (d.name == "style-src") d.sources.push_back("'nonce-" + nonce + "'");
    if (d.name == "script-src")
      for (std::size_t i = 0; i < hash_count; ++i)
        d.sources.push_back(std::string("'sha256-") + script_hashes[i] + "'");
  }
  return join(ds);
}

}  // namespace tolvar::config
