/*
 * Decides whether a URL may be reached by parsing it strictly and comparing its scheme, host and
 * port with a list of patterns. URLs and patterns pass through the same scheme reader, host check
 * and lower-casing, so the comparison itself can be exact. A URL that does not parse is not
 * allowed, and one malformed pattern fails the whole scope. The built-in list is made once and
 * shared, while the test switch returns its own copy, widened only under automation.
 */
#include "base/http_scope.h"

#include <charconv>

#include "base/config.h"

namespace tolvar {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kLoopback = "127.0.0.1";

// A DNS name of ASCII labels: letters, digits and inner hyphens, no empty label, no trailing dot;
// or the loopback address in its one plain spelling.
bool is_plain_host(std::string_view host) {
  // Accepted before the rules below because the last of them refuses any host made of digits and
  // dots alone.
  if (host == kLoopback) return true;
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  // Runs one step past the end so that the last label is checked by the same branch as those
  // before a dot.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // The empty-label test must come first: for a host starting with a dot, i is 0 and host[i -
      // 1] below would read before the start.
      if (label == 0 || label > 63) return false;
      if (host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    char c = host[i];
    if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    ++label;
  }
  // All digits and dots is an IPv4 address in some spelling, never a name in the list.
  return host.find_first_not_of("0123456789.") != std::string_view::npos;
}

// On success the caller's view is moved past "://" and the scheme is returned in lower case; on
// failure the view is left where it was.
Result<std::string> read_scheme(std::string_view& text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return Result<std::string>::fail("it has no scheme");
  std::string_view scheme = text.substr(0, colon);
  if (!is_alpha(scheme[0])) return Result<std::string>::fail("its scheme is malformed");
  for (char c : scheme)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return Result<std::string>::fail("its scheme is malformed");
  text.remove_prefix(colon + 3);
  return lowered(scheme);
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  auto fail = [&](std::string_view why) {
    return Result<UrlParts>::fail("The address is not a valid URL: " + std::string(why) + ".");
  };
  // Reading bytes as unsigned lets those above 0x7F through here instead of treating them as
  // negative. In the host they are refused later; in the path or query they are kept.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return fail("it holds a blank or a control character");
  std::string_view text = url;
  auto scheme = read_scheme(text);
  if (!scheme) return fail(scheme.error());
  UrlParts out;
  out.scheme = std::move(scheme).value();

  // For "host:8443/v1?x=1" the authority is "host:8443" and the rest "/v1?x=1". A backslash does
  // not end the authority, so one placed there fails the host or port check.
  std::size_t end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  out.rest = end == std::string_view::npos ? std::string() : std::string(text.substr(end));
  // User information and bracketed addresses would also fail the host or port check below; testing
  // them here gives the more exact reason.
  if (authority.find('@') != std::string_view::npos) return fail("it carries user information");
  if (!authority.empty() && authority.front() == '[') return fail("its host is an IP address");

  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    // A colon with nothing after it is accepted and leaves the port unset, so the scheme's default
    // applies.
    if (!port.empty()) {
      int value = 0;
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // from_chars stops at the first non-digit without an error, so "80x" is caught only by the
      // pointer comparison, while 70000 is read whole and fails the range test.
      if (ec != std::errc() || p != port.data() + port.size() || value < 1 || value > 65535 ||
          !is_digit(port.front()))
        return fail("its port is not a number from 1 to 65535");
      out.port = value;
    }
  }
  if (!is_plain_host(host)) return fail("its host is not a plain DNS name");
  out.host = lowered(host);
  return out;
}

// For a scheme other than http and https with no port the answer is -1, so in pattern_matches two
// such addresses count as having equal ports.
int effective_port(const UrlParts& url) {
  if (url.port != -1) return url.port;
  if (url.scheme == "https") return 443;
  if (url.scheme == "http") return 80;
  return -1;
}

Result<UrlPattern> parse_url_pattern(std::string_view text) {
  auto fail = [&] {
    return Result<UrlPattern>::fail("The URL pattern " + std::string(text) +
                                    " is not of the form scheme://host/* or scheme://*.domain/*.");
  };
  std::string_view rest = text;
  auto scheme = read_scheme(rest);
  if (!scheme || rest.size() < 2 || rest.substr(rest.size() - 2) != "/*") return fail();
  rest.remove_suffix(2);
  UrlPattern out;
  out.scheme = std::move(scheme).value();
  // The wildcard and then the port are cut off before the host check, which would refuse "*" and
  // ":". A "*" anywhere else therefore makes the pattern fail.
  if (rest.substr(0, 2) == "*.") {
    out.any_subdomain = true;
    rest.remove_prefix(2);
  }
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    // Unlike in parse_url, a colon with an empty port is refused here.
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || out.port < 1 ||
        out.port > 65535)
      return fail();
    rest = rest.substr(0, colon);
  }
  if (!is_plain_host(rest)) return fail();
  out.host = lowered(rest);
  return out;
}

bool pattern_matches(const UrlPattern& pattern, const UrlParts& url) {
  if (url.scheme != pattern.scheme) return false;
  // A pattern without a port admits only the scheme's default one.
  UrlParts bare{pattern.scheme, pattern.host, pattern.port, ""};
  // An https pattern without a port stands for 443, so a URL that spells out :443 matches and one
  // with :8443 does not.
  if (effective_port(url) != effective_port(bare)) return false;
  if (!pattern.any_subdomain) return url.host == pattern.host;
  // "*.icloud.com" wants at least one whole label before ".icloud.com".
  const std::string suffix = "." + pattern.host;
  // The leading dot in the suffix keeps out "noticloud.com", while "p12.icloud.com" and deeper
  // names match.
  return url.host.size() > suffix.size() &&
         url.host.compare(url.host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Result<HttpScope> HttpScope::from_patterns(const std::vector<std::string>& patterns) {
  HttpScope scope;
  for (const auto& text : patterns) {
    auto pattern = parse_url_pattern(text);
    if (!pattern) return Result<HttpScope>::fail(pattern.error());
    scope.patterns_.push_back(std::move(pattern).value());
  }
  return scope;
}

bool HttpScope::allows(std::string_view url) const {
  auto parts = parse_url(url);
  return parts && allows(*parts);
}

bool HttpScope::allows(const UrlParts& url) const {
  for (const auto& p : patterns_)
    if (pattern_matches(p, url)) return true;
  return false;
}

const std::vector<std::string>& fetch_scope_patterns() {
  static const std::vector<std::string> patterns = [] {
    auto exact = [](const char* host) { return std::string("https://") + host + "/*"; };
    auto any_sub = [](const char* domain) { return std::string("https://*.") + domain + "/*"; };
    return std::vector<std::string>{
        exact(config::kHarvestApiHost),     exact(config::kMakerApiHost),
        exact(config::kMakerDownloadHost),  exact(config::kHarvestIdHost),
        exact(config::kGoogleCalendarHost), exact(config::kOutlookHost),
        exact(config::kOffice365Host),      exact(config::kOfficeHost),
        any_sub(config::kICloudDomain),     any_sub(config::kFastmailDomain),
        exact(config::kProtonCalendarHost),
    };
  }();
  return patterns;
}

const HttpScope& fetch_scope() {
  // The list is ours and fixed; a malformed entry is a build fault, caught by the scope tests.
  static const HttpScope scope = HttpScope::from_patterns(fetch_scope_patterns()).value();
  return scope;
}

FetchTestSwitch fetch_test_switch(const EnvReader& env) {
  FetchTestSwitch out{fetch_scope_patterns(), "", {}};
  const char* automation = env("TOLVAR_AUTOMATION");
  // Unless the variable is exactly "1", the other test variables are not read and the result holds
  // the built-in patterns, no certificate file and no host mapping.
  if (automation == nullptr || std::string_view(automation) != "1") return out;
  if (const char* origin = env("TOLVAR_TEST_FETCH_ORIGIN")) {
    auto parts = parse_url(origin);
    // The extra origin must be https on the loopback address with an explicit port and no path
    // beyond "/"; anything else is ignored without an error.
    if (parts && parts->scheme == "https" && parts->host == kLoopback && parts->port != -1 &&
        (parts->rest.empty() || parts->rest == "/"))
      out.patterns.push_back("https://127.0.0.1:" + std::to_string(parts->port) + "/*");
  }
  if (const char* ca = env("TOLVAR_TEST_FETCH_CA")) out.trusted_ca_file = ca;
  if (const char* hosts = env("TOLVAR_TEST_FETCH_HOSTS")) {
    std::string_view rest(hosts);
    // Reads comma-separated name=port entries. One without "=", with a name other than the three
    // hosts below or with a bad port is skipped, and the rest still count. Names must match
    // exactly, in lower case, and a repeated name takes its last valid port.
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = entry.substr(0, eq);
      std::string_view digits = entry.substr(eq + 1);
      if (name != config::kMakerApiHost && name != config::kHarvestApiHost &&
          name != config::kHarvestIdHost)
        continue;
      int port = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
        continue;
      out.loopback_hosts[std::string(name)] = port;
    }
  }
  return out;
}

// Only words the refusal and does not consult the scope, so callers must have checked that first.
// The message carries scheme, host and any explicit port but leaves out path and query, which can
// hold private values.
std::string scope_refusal(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return parts.error();
  std::string origin = parts->scheme + "://" + parts->host;
  if (parts->port != -1) origin += ":" + std::to_string(parts->port);
  return "Tolvar may not connect to " + origin + ": it is not one of the addresses it may reach.";
}

}  // namespace tolvar
