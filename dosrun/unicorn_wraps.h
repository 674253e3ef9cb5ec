// For the files of link-time wraps of unicorn's internals (unicorn_*.cc):
// their signatures are unicorn's internals of exactly one version, which
// dosrun/CMakeLists.txt names and links them only with.
#pragma once

#include <unicorn/unicorn.h>

static_assert(UC_VERSION_MAJOR == WRAPS_UNICORN_MAJOR && UC_VERSION_MINOR == WRAPS_UNICORN_MINOR &&
                  UC_VERSION_PATCH == WRAPS_UNICORN_PATCH,
              "unicorn's headers are of the version the wraps are written for");
