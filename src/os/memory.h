// Giving the system back memory the allocator holds after large answers.
#pragma once

#include <cstddef>

namespace tolvar {

// Answers at least this large are followed by a give-back.
inline constexpr std::size_t kLargeAnswerBytes = 1 << 20;

// Returns the free pages the allocator keeps in its arenas (the workers' own among them) to the
// system, so that one large answer does not leave the process at its peak for good. Costs a walk
// of the heap; call it only after large frees. Never fails.
void give_back_freed_memory();

// After an answer of `bytes`: when it is large, a give-back about a second later on the main loop,
// once the answer's copies on its way to the page are freed. Several large answers in that second
// share one. Any thread.
void give_back_after_answer(std::size_t bytes);

}  // namespace tolvar
