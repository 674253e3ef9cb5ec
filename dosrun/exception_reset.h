// The end of a CPU exception's delivery in the engine: unicorn's note of
// the exception under way put back, as the processor clears it.
#pragma once

#include <unicorn/unicorn.h>

namespace dosrun {

// Call from the interrupt hook once a CPU exception (divide error, #GP,
// ...) has gone through the program's own vector. unicorn 2.0.1 hands the
// exception to the hook and never marks it delivered, so the next divide
// error, #NP, #SS or #GP would be taken for one within its delivery: a
// double fault, and a third would leave the CPU running nothing. Does
// nothing where configure found no such note to put back
// (dosrun/exception_reset.cmake).
void ExceptionDelivered(uc_engine* uc);

}  // namespace dosrun
