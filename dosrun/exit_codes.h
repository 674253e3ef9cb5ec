// dosrun's exit codes, the one home of each (dosrun --help and dosrun(1)
// list them). A program that ends by itself gives its own code, 0-255.
#pragma once

namespace dosrun::exit_code {

constexpr int kBadUsage = 2;          // options, the command tail, the environment, --disk, --rom
constexpr int kVectorsChanged = 124;  // --check-vectors found a vector changed
constexpr int kFault = 125;           // a machine fault, also an emulator that died of one
constexpr int kBadProgram = 126;      // the program file cannot be loaded
constexpr int kNoProgram = 127;       // the program file is missing
// DOS's end of a program that did not end itself: INT 23h returned with
// RETF and carry, or INT 24h answered abort.
constexpr int kAborted = 255;

}  // namespace dosrun::exit_code
