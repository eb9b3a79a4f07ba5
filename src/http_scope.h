// Which outside addresses the page's HTTP fetch may reach: a fixed allow list of URL patterns of
// the form "https://host/*" (that host exactly) or "https://*.domain/*" (any subdomain of the
// domain, not the domain itself), any path on that origin.
//
// URLs are read strictly, so that no spelling reaches a host the list does not name: the scheme
// and host compare case-insensitively; a URL with user information, a port other than the
// scheme's default, a host that is not plain ASCII letters, digits, dots and hyphens (percent
// escapes, non-ASCII names, IP literals, empty labels, a trailing dot) or a control character or
// blank anywhere is never admitted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tolvar {

// The parts of an absolute URL the scope judges.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, ASCII
  int port = -1;       // -1 when the URL names none
  std::string rest;    // the path, query and fragment as written ("" or beginning "/", "?", "#")
};

// Fails with a sentence when the text is not an absolute URL with a host in the strict form above.
Result<UrlParts> parse_url(std::string_view url);

// The port a connection to the URL uses: its own, else the scheme's default (443, 80), else -1.
int effective_port(const UrlParts& url);

struct UrlPattern {
  std::string scheme;  // lower case
  std::string host;    // lower case; for a subdomain pattern the domain after "*."
  bool any_subdomain = false;
  int port = -1;  // -1: the scheme's default port only
};

// Reads "scheme://host/*" or "scheme://*.domain/*", either with an optional ":port" after the
// host. Fails on any other form.
Result<UrlPattern> parse_url_pattern(std::string_view text);

bool pattern_matches(const UrlPattern& pattern, const UrlParts& url);

class HttpScope {
 public:
  // Fails when a pattern is malformed, so a bad list is found at start, not on first use.
  static Result<HttpScope> from_patterns(const std::vector<std::string>& patterns);

  // True when the URL parses and one pattern matches it.
  bool allows(std::string_view url) const;
  bool allows(const UrlParts& url) const;

 private:
  std::vector<UrlPattern> patterns_;
};

// The 11 patterns of the page's fetch, in their stored order, built from the configured hosts.
const std::vector<std::string>& fetch_scope_patterns();
const HttpScope& fetch_scope();

// The refusal of an address outside the scope. Names only the origin: a feed URL may carry a
// private token in its path or query.
std::string scope_refusal(std::string_view url);

}  // namespace tolvar
