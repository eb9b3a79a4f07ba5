// The page's fetch scope: the 11 configured origins, the "*." subdomain forms, and the spellings
// that must not reach any other host.
#include <gtest/gtest.h>

#include <string>

#include "base/config.h"
#include "base/http_scope.h"

namespace tolvar {
namespace {

TEST(FetchScope, ElevenHttpsPatternsInStoredOrder) {
  const auto& p = fetch_scope_patterns();
  // Stops the test here on a wrong count, since the indexes below reach p[9].
  ASSERT_EQ(p.size(), 11u);
  EXPECT_EQ(p[0], std::string("https://") + config::kHarvestApiHost + "/*");
  EXPECT_EQ(p[3], std::string("https://") + config::kHarvestIdHost + "/*");
  EXPECT_EQ(p[8], std::string("https://*.") + config::kICloudDomain + "/*");
  EXPECT_EQ(p[9], std::string("https://*.") + config::kFastmailDomain + "/*");
  // Each host over https with a path is admitted; the same over http never.
  for (const auto& text : p) {
    auto pattern = parse_url_pattern(text);
    ASSERT_TRUE(pattern) << text;
    EXPECT_EQ(pattern->scheme, "https") << text;
    // A subdomain pattern doesn't admit its bare domain, so the URL needs a label in front: for
    // p[8] the host becomes "p42." followed by the iCloud domain. An exact pattern's host is used
    // as it is.
    std::string host = (pattern->any_subdomain ? "p42." : "") + pattern->host;
    EXPECT_TRUE(fetch_scope().allows("https://" + host + "/feed.ics?k=1")) << host;
    EXPECT_FALSE(fetch_scope().allows("http://" + host + "/feed.ics?k=1")) << host;
  }
}

TEST(FetchScope, AdmitsAndRefuses) {
  const std::string harvest = config::kHarvestApiHost;
  const std::string icloud = config::kICloudDomain;
  const std::string fastmail = config::kFastmailDomain;
  // Some rows differ by one detail. Port: none, ":443" and a bare ":" all mean the https default
  // and pass, while ":80" and ":8443" don't. Subdomain: "evil" joined straight to the iCloud
  // domain ends in the right text but lacks the dot, and a leading "." has an empty label. User
  // part: what stands before "@" is not the host, so harvest + "@evil.com" names evil.com; a user
  // part is refused even when the host after it is a configured one. One literal is split before
  // "com/" because "c" is a hex digit and would extend the \x escape.
  static const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      // Every exact host, any path, query and fragment.
      {"https://" + harvest + "/v2/users/me", true},
      {"https://" + std::string(config::kMakerApiHost) + "/auth/code", true},
      {"https://" + std::string(config::kMakerDownloadHost) + "/latest.json", true},
      {"https://" + std::string(config::kHarvestIdHost) + "/api/v2/accounts", true},
      {"https://" + std::string(config::kGoogleCalendarHost) + "/calendar/ical/x/basic.ics", true},
      {"https://" + std::string(config::kOutlookHost) + "/owa/calendar/a/b/calendar.ics", true},
      {"https://" + std::string(config::kOffice365Host) + "/owa/calendar/c.ics", true},
      {"https://" + std::string(config::kOfficeHost) + "/owa/calendar/c.ics", true},
      {"https://" + std::string(config::kProtonCalendarHost) + "/api/calendar/v1/url/x", true},
      {"https://" + harvest, true},
      {"https://" + harvest + "?q=1#top", true},
      {"https://" + harvest + ":443/v2", true},
      {"HTTPS://API.HarvestApp.COM/v2", true},
      // Subdomain forms: any depth of subdomain, never the bare domain.
      {"https://p01-calendarws." + icloud + "/ca/subscribe/1/x", true},
      {"https://a.b." + icloud + "/x", true},
      {"https://www." + fastmail + "/cal/x.ics", true},
      {"https://" + icloud + "/x", false},
      {"https://" + fastmail + "/x", false},
      {"https://." + icloud + "/x", false},
      {"https://evil" + icloud + "/x", false},
      // Plain http, other schemes, other ports.
      {"http://" + harvest + "/v2", false},
      {"http://p01." + icloud + "/x", false},
      {"wss://" + harvest + "/", false},
      {"https://" + harvest + ":8443/v2", false},
      {"https://" + harvest + ":80/v2", false},
      // Look-alike hosts.
      {"https://" + harvest + ".evil.com/", false},
      {"https://evil.com/" + harvest, false},
      {"https://evil.com?" + harvest, false},
      {"https://x" + harvest + "/", false},
      {"https://" + harvest + "./v2", false},
      // Spellings a looser reader would take for the host, or that hide the real one.
      {"https://" + harvest + "@evil.com/", false},
      {"https://evil.com@" + harvest + "/", false},
      {"https://user:pw@" + harvest + "/", false},
      {"https://evil.com\\@" + harvest + "/", false},
      {"https://evil.com%2f." + icloud + "/", false},
      {"https://%61pi.harvestapp.com/", false},
      {"https://api.harvestapp.com%00.evil.com/", false},
      {"https://xn--pple-43d.com/", false},
      {"https://api\xef\xbc\x8eharvestapp\xef\xbc\x8e" "com/", false},
      {"https://[::1]/", false},
      {"https://127.0.0.1/", false},
      {"https://" + harvest + " /", false},
      {"https://" + harvest + "/a b", false},
      {"https://" + harvest + "\t/", false},
      {"https://" + harvest + ":/v2", true},
      {"https://" + harvest + ":0/v2", false},
      {"https://" + harvest + ":99999/v2", false},
      {"https:" + harvest + "/v2", false},
      {"//" + harvest + "/v2", false},
      {"", false},
  };
  // EXPECT lets the remaining rows run after a failure, and the URL in the message tells which row
  // it was.
  for (const auto& c : cases) EXPECT_EQ(fetch_scope().allows(c.url), c.allowed) << c.url;
}

TEST(FetchScope, MalformedPatternsAreRefused) {
  for (const char* bad : {"https://host.com", "https://host.com/", "https://*/*", "host.com/*",
                          "https://*.*.com/*", "https://ho st.com/*", "https://a.com/x/*"})
    EXPECT_FALSE(parse_url_pattern(bad)) << bad;
  // A single bad pattern fails the whole list; the good one beside it is not kept as a smaller
  // scope.
  EXPECT_FALSE(HttpScope::from_patterns({"https://ok.com/*", "nope"}));
  // Patterns are stricter than URLs here: an empty port is refused, though the same spelling in a
  // requested URL is admitted as the default port.
  EXPECT_FALSE(parse_url_pattern("https://ok.com:/*"));
  EXPECT_FALSE(parse_url_pattern("https://ok.com:0/*"));
}

// A pattern with a port (the tests' local servers) admits that port only.
TEST(FetchScope, PatternWithAPort) {
  auto scope = HttpScope::from_patterns({"https://localhost:8443/*"});
  // The scope is dereferenced below, so the test can't go on without one.
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->allows("https://localhost:8443/a"));
  // With no port the URL means 443, which is not the pattern's 8443.
  EXPECT_FALSE(scope->allows("https://localhost/a"));
  EXPECT_FALSE(scope->allows("https://localhost:8444/a"));
  // Host and port both match here, so the refusal rests on the scheme alone.
  EXPECT_FALSE(scope->allows("http://localhost:8443/a"));
}

TEST(FetchScope, RefusalNamesTheOriginButNotThePathOrQuery) {
  // The path and the query each carry a marker, and "SECRET2" contains "SECRET", so the one search
  // below finds a leak from either.
  std::string msg = scope_refusal("https://cal.example.org/private/SECRET?token=SECRET2");
  EXPECT_NE(msg.find("https://cal.example.org"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("SECRET"), std::string::npos) << msg;
  // Text with no origin to name must still give a message.
  EXPECT_FALSE(scope_refusal("not a url").empty());
}

}  // namespace
}  // namespace tolvar
