// The ROM source of the test build romsum_window: the file named by the
// environment variable ROMSUM_WINDOW, which must hold exactly the 8,192
// bytes of the window. A missing, shorter or longer file is no ROM window.
#include <cstdio>
#include <cstdlib>

#include "romsum/rom_source.h"

bool ReadRomSource(uint8_t (&window)[kRomWindowSize]) {
  const char* path = std::getenv("ROMSUM_WINDOW");
  if (path == nullptr) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  size_t n = std::fread(window, 1, sizeof window, file);
  bool longer = std::fgetc(file) != EOF;
  std::fclose(file);
  return n == sizeof window && !longer;
}
