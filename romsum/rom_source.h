// Where a host build of romsum gets the bytes of the ROM window.
#pragma once

#include <stdint.h>

#include "romsum/platform.h"

// Fills `window` with the 8,192 bytes of FE00:0000 and yields true, or
// yields false when they cannot all be read (then there is no ROM to sum).
// Called once, before the program touches any file.
bool ReadRomSource(uint8_t (&window)[kRomWindowSize]);
