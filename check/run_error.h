// The two ways out of check: a run-time error report, or a plain end.
#pragma once

#include <stdint.h>

#include "check/platform.h"

extern CodeLocation ErrorLocation;

// Stops with the report when an I/O error is pending; the report names the
// place just after the call.
void CheckIo();

[[noreturn]] void StopWithError(uint16_t number, CodeLocation location);
// Also the Ctrl-Break handler's way out, with 255, hence C linkage.
extern "C" [[noreturn]] void EndProgram(uint8_t exit_code);
