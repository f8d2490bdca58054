// The registers a call leaves behind. The C library's copy and string
// routines leave the last bytes they moved in vector registers (a copy of
// 33 to 64 bytes keeps its last 32 in ymm17 where AVX-512 is had) and in
// general ones; the caller's next lazily bound call saves all of them on
// its stack, and a core dump holds them too. So a call that moved a secret
// wipes them before it returns to its caller.
//
// For the library's exported calls and the tool, once a secret has gone
// from memory: a few nanoseconds, yet not for calls that never touch one.
#pragma once

namespace zantproxy::core {

// Zeroes every vector register the processor has and the kernel enables
// (SSE's 16, AVX's 16 at full width, AVX-512's 32 and its mask registers),
// and the general registers a call may clobber; what the processor has is
// asked once, at the first call. Callee-saved registers are not touched:
// the caller's own values come back into them as each frame returns.
void WipeRegisters() noexcept;

}  // namespace zantproxy::core
