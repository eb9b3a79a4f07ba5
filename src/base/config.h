// The fixed configuration compiled into the host: identity, the main window and the page's
// content-security policy.
#pragma once

#include <string>

namespace tolvar::config {

inline constexpr const char* kProductName = "Tolvar";
inline constexpr const char* kVersion = "1.0.2";
inline constexpr const char* kIdentifier = "app.tolvar.desktop";
inline constexpr const char* kDescription =
    "Tolvar: time tracking and invoicing that lives on your computer";

// The app origin; every page URL begins with it.
inline constexpr const char* kScheme = "tolvar";
inline constexpr const char* kOrigin = "tolvar://localhost";
inline constexpr const char* kStartUrl = "tolvar://localhost/";

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kWindowTitle = "Tolvar";
inline constexpr int kWidth = 1200;
inline constexpr int kHeight = 800;
inline constexpr int kMinWidth = 760;
inline constexpr int kMinHeight = 560;

// Outside hosts the page may reach; the two Harvest hosts also stand in connect-src.
inline constexpr const char* kHarvestApiHost = "api.harvestapp.com";
inline constexpr const char* kHarvestIdHost = "id.getharvest.com";
// Our own service (sign-in, team, file relay, mail relay, estimate links) and the update feed.
inline constexpr const char* kMakerApiHost = "api.tolvar.app";
inline constexpr const char* kMakerDownloadHost = "download.tolvar.app";
// Calendar feeds the user may subscribe to.
inline constexpr const char* kGoogleCalendarHost = "calendar.google.com";
inline constexpr const char* kOutlookHost = "outlook.live.com";
inline constexpr const char* kOffice365Host = "outlook.office365.com";
inline constexpr const char* kOfficeHost = "outlook.office.com";
// Any subdomain of these two (each user's feed sits on a numbered server); not the bare domain.
inline constexpr const char* kICloudDomain = "icloud.com";
inline constexpr const char* kFastmailDomain = "fastmail.com";
inline constexpr const char* kProtonCalendarHost = "calendar.proton.me";

// The policy as it stands before the shell adds the style nonce and the script hashes.
std::string base_content_security_policy();

// The policy served with one HTML response: `nonce` appended to style-src as 'nonce-…' and one
// 'sha256-…' source per script module appended to script-src.
std::string content_security_policy(const std::string& nonce, const char* const* script_hashes,
                                    std::size_t hash_count);

}  // namespace tolvar::config
