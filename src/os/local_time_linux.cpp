/*
 * Reads the clock afresh on each call; a result that does not fit yields the empty text.
 */
#include "os/local_time.h"

#include <ctime>

namespace tolvar {

std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const std::size_t size = std::strftime(text, sizeof text, format, &local);
  return std::string(text, size);
}

}  // namespace tolvar
