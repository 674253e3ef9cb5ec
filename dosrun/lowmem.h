// DOS's own low memory: the interrupt vector table and the stubs that the
// vectors point at.
#pragma once

#include <cstdint>

#include "layout.h"
#include "machine.h"

namespace dosrun {

// Writes the vector table (vector n -> kDosSeg:4n), the stubs (INT n; IRET),
// the critical-error return marker, the device header and the XMS entry.
void BuildLowMemory(Machine& machine);

// The vector as the table holds it now.
struct FarPtr {
  uint16_t seg, off;
  bool operator==(const FarPtr& o) const { return seg == o.seg && off == o.off; }
  bool operator!=(const FarPtr& o) const { return !(*this == o); }
};
FarPtr Vector(Machine& machine, uint8_t n);
inline FarPtr DefaultVector(uint8_t n) { return {kDosSeg, StubOffset(n)}; }

}  // namespace dosrun
