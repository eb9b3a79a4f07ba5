/*
 * Fills a 16-byte buffer from getrandom and encodes it as base64 text.
 */
#include "os/random.h"

#include <sys/random.h>

#include <array>
#include <string_view>

#include "base/base64.h"

namespace tolvar {

std::string make_random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may give fewer bytes than asked, so the loop asks for the rest.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tolvar
