// Values drawn from the system's random source.
#pragma once

#include <string>

namespace tolvar {

// Base64 of 16 bytes from the system's random source (getrandom), for values that must not be
// guessed: the style nonce, the documents' bridge tokens.
std::string make_random_token();

}  // namespace tolvar
