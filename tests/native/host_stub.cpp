// The host hooks of the engine for the standalone checks: no interrupt key,
// messages to standard output.
#include <cstdarg>
#include <cstdio>

#include "host/host.h"

namespace kelto {

void pollInterrupt() {}

void console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

}  // namespace kelto
