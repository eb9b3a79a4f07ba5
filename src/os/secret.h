// Sealing small records for the current user: AES-256-GCM under one random key that the user's
// keyring (the Secret Service) keeps, so a sealed file opens only for the same user with the same
// keyring. There is no clear-text fallback: without the keyring nothing is sealed or opened.
//
// A sealed record is "TOL1", a 12-byte random nonce, the ciphertext and the 16-byte tag; the
// four-byte header is authenticated as additional data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvar {

inline constexpr std::size_t kSealKeySize = 32;

// Why a sealed record did not open.
enum class OpenFailure {
  none,
  // The keyring could not be reached or holds no key; `reason` says which.
  unavailable,
  // The bytes are not a record sealed with this key: another key sealed them, or they were
  // changed or cut.
  damaged,
};

struct Opened {
  OpenFailure failure = OpenFailure::none;
  std::string plain;   // when failure is none
  std::string reason;  // when failure is unavailable: the keyring's own text
};

// Seals `plain` under `key` (kSealKeySize bytes; anything else fails). Fails only when the
// cryptographic library does, with its text.
Result<std::string> seal_with_key(std::string_view key, std::string_view plain);
// Opens a record sealed by seal_with_key under `key`; unavailable only for a key of the wrong size.
Opened open_with_key(std::string_view key, std::string_view sealed);

// seal_with_key under the user's key, which is created and stored in the default keyring
// collection the first time something is sealed. Fails with the keyring's text (for example when
// no Secret Service runs or the keyring stays locked). May wait for the keyring's own unlock
// prompt. Calls are serialised, so two first seals cannot store two different keys.
Result<std::string> seal_for_user(std::string_view plain);
// open_with_key under the user's key; never creates one.
Opened open_for_user(std::string_view sealed);

// The keyring collection a new key is stored in: "default" (the user's login keyring) unless a
// test asks for "session", which every Secret Service has unlocked and which ends with it, so a
// test run never plants a key in the user's own keyring.
void set_key_collection(std::string alias);

}  // namespace tolvar
