// The one SQLite connection.
#pragma once

namespace tolvar {

class DbState {};

}  // namespace tolvar
