// What the engine asks of the program that runs it: a look at the interrupt
// key now and then, and a console for its progress messages.
//
// The engine declares these and never defines them; the R boundary
// (interface/guard.cpp) implements them with R's own functions, and the
// standalone checks of tests/native with plain C++. So nothing outside
// interface/ needs R's headers.
#pragma once

namespace kelto {

// Lets a pending user interrupt end the computation, by an exception that
// unwinds the engine's stack. Cheap enough for an inner loop: the host looks
// at the key only every few thousand calls. Call it only from the thread
// that entered the engine.
void pollInterrupt();

// Prints a progress message (printf-style) on the host's console.
void console(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace kelto
