/*
 * Looks at the delay only once the automation switch is exactly "1", so a delay set alone changes
 * nothing.
 */
#include "core/test_switches.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tolvar {

TestSwitches read_test_switches(const EnvReader& env) {
  TestSwitches out;
  const char* automation = env("TOLVAR_AUTOMATION");
  if (automation == nullptr || std::string_view(automation) != "1") return out;
  out.automation = true;
  // atoi gives 0 for "abc"; max turns -5 into 0.
  if (const char* delay = env("TOLVAR_TEST_SQL_DELAY_MS")) out.sql_delay_ms = std::max(0, std::atoi(delay));
  return out;
}

}  // namespace tolvar
