// The window tests' switches, read once at start into the state the commands get, so that no
// command reads the environment on its way. A normal start leaves them all off.
#pragma once

#include "base/http_scope.h"

namespace tolvar {

struct TestSwitches {
  // TOLVAR_AUTOMATION is 1: WebKitWebDriver may drive the window, and the switches below count.
  bool automation = false;
  // TOLVAR_TEST_SQL_DELAY_MS: every statement of the page waits that long before it reaches the
  // connection, as on a slow disk, for the window tests that cut a start short at a chosen moment.
  // 0: no wait.
  int sql_delay_ms = 0;
};

// The switches as `env` gives them; all off unless TOLVAR_AUTOMATION is 1. A delay that is not a
// number, or is negative, is none.
TestSwitches read_test_switches(const EnvReader& env);

}  // namespace tolvar
