// The sync place the user picked in this run.
#pragma once

namespace tolvar {

struct Picked {};

}  // namespace tolvar
