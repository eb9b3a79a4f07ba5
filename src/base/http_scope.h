// Which outside addresses the page's HTTP fetch may reach: a fixed allow list of URL patterns of
// the form "https://host/*" (that host exactly) or "https://*.domain/*" (any subdomain of the
// domain, not the domain itself), any path on that origin.
//
// URLs are read strictly, so that no spelling reaches a host the list does not name: the scheme
// and host compare case-insensitively; a URL with user information, a port other than the
// scheme's default, a host that is not plain ASCII letters, digits, dots and hyphens (percent
// escapes, non-ASCII names, IP literals, empty labels, a trailing dot) or a control character or
// blank anywhere is never admitted. The one address taken as a host is 127.0.0.1, spelt so, which
// only the test switch below ever puts into a scope.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

// The window tests' switch, read only when TOLVAR_AUTOMATION is 1, so a normal start never looks
// at it: TOLVAR_TEST_FETCH_ORIGIN adds one origin "https://127.0.0.1:<port>" to the fetch scope,
// and TOLVAR_TEST_FETCH_CA names the one PEM file whose certificates the fetch trusts instead of
// the system's. An origin of any other form (another host or scheme, no port, a path) is ignored.
// TOLVAR_TEST_FETCH_HOSTS ("api.tolvar.app=8443,api.harvestapp.com=8444") sends requests for those
// configured names to that port on 127.0.0.1, as a hosts-file entry would, so the page keeps its
// real addresses and the scope is still checked on them. Only the maker's service and Harvest's
// two names can be mapped; any other name, or an entry that is not name=port, is ignored.
struct FetchTestSwitch {
  std::vector<std::string> patterns;  // fetch_scope_patterns(), plus the test origin's when set
  std::string trusted_ca_file;        // empty: the system's store
  std::map<std::string, int> loopback_hosts;  // configured name -> port on 127.0.0.1
};
using EnvReader = std::function<const char*(const char*)>;
FetchTestSwitch fetch_test_switch(const EnvReader& env);

// The refusal of an address outside the scope. Names only the origin: a feed URL may carry a
// private token in its path or query.
std::string scope_refusal(std::string_view url);

}  // namespace tolvar
