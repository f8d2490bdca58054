#include "platform/wiped_registers.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zantproxy::core {
namespace {

#if defined(__x86_64__)
enum class VectorUnit : unsigned char {
  kSse,
  kAvx,
  kAvx512,    // zmm16-31 reached only at full width
  kAvx512Vl,  // also through their 128-bit names, which clear the rest
};

// What the processor has and the kernel saves (XCR0): an instruction for
// registers the kernel does not enable would fault. Asked here rather than
// of the C library, whose tunables may hide a feature from its own checks
// but not from its routines' choice by the others.
VectorUnit Probe() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
    return VectorUnit::kSse;
  unsigned xcr0 = 0, xcr0_high = 0;
  asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned kSseAvxState = 0x6, kAvx512State = 0xe0;  // opmask, upper zmm, zmm16-31
  if ((xcr0 & kSseAvxState) != kSseAvxState) return VectorUnit::kSse;
  if ((xcr0 & kAvx512State) != kAvx512State || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 ||
      (b & bit_AVX512F) == 0)
    return VectorUnit::kAvx;
  return (b & bit_AVX512VL) != 0 ? VectorUnit::kAvx512Vl : VectorUnit::kAvx512;
}
#endif

}  // namespace

// The asm tells the compiler of the general registers only (it refuses the
// others as clobbers); noipa keeps it from trusting, in a caller it can
// see, that the rest outlive the call.
#if defined(__has_attribute) && __has_attribute(noipa)
#define ZP_OPAQUE __attribute__((noinline, noipa))
#else
#define ZP_OPAQUE __attribute__((noinline))
#endif

ZP_OPAQUE void WipeRegisters() noexcept {
#if defined(__x86_64__)
  static const VectorUnit unit = Probe();
  switch (unit) {
    case VectorUnit::kAvx512Vl:
      // Not vzeroall's: the copies use them to avoid a vzeroupper.
      asm volatile(
          "vpxord %%xmm16, %%xmm16, %%xmm16\n\tvpxord %%xmm17, %%xmm17, %%xmm17\n\t"
          "vpxord %%xmm18, %%xmm18, %%xmm18\n\tvpxord %%xmm19, %%xmm19, %%xmm19\n\t"
          "vpxord %%xmm20, %%xmm20, %%xmm20\n\tvpxord %%xmm21, %%xmm21, %%xmm21\n\t"
          "vpxord %%xmm22, %%xmm22, %%xmm22\n\tvpxord %%xmm23, %%xmm23, %%xmm23\n\t"
          "vpxord %%xmm24, %%xmm24, %%xmm24\n\tvpxord %%xmm25, %%xmm25, %%xmm25\n\t"
          "vpxord %%xmm26, %%xmm26, %%xmm26\n\tvpxord %%xmm27, %%xmm27, %%xmm27\n\t"
          "vpxord %%xmm28, %%xmm28, %%xmm28\n\tvpxord %%xmm29, %%xmm29, %%xmm29\n\t"
          "vpxord %%xmm30, %%xmm30, %%xmm30\n\tvpxord %%xmm31, %%xmm31, %%xmm31\n\t"
          "kxorw %%k0, %%k0, %%k0\n\tkxorw %%k1, %%k1, %%k1\n\tkxorw %%k2, %%k2, %%k2\n\t"
          "kxorw %%k3, %%k3, %%k3\n\tkxorw %%k4, %%k4, %%k4\n\tkxorw %%k5, %%k5, %%k5\n\t"
          "kxorw %%k6, %%k6, %%k6\n\tkxorw %%k7, %%k7, %%k7\n\tvzeroall" ::
              : "memory");
      break;
    case VectorUnit::kAvx512:
      asm volatile(
          "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
          "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
          "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
          "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
          "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
          "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
          "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
          "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t"
          "kxorw %%k0, %%k0, %%k0\n\tkxorw %%k1, %%k1, %%k1\n\tkxorw %%k2, %%k2, %%k2\n\t"
          "kxorw %%k3, %%k3, %%k3\n\tkxorw %%k4, %%k4, %%k4\n\tkxorw %%k5, %%k5, %%k5\n\t"
          "kxorw %%k6, %%k6, %%k6\n\tkxorw %%k7, %%k7, %%k7\n\tvzeroall" ::
              : "memory");
      break;
    case VectorUnit::kAvx:
      // All of the first 16 at full width.
      asm volatile("vzeroall" ::: "memory");
      break;
    case VectorUnit::kSse:
      asm volatile(
          "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
          "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
          "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
          "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
          "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
          "pxor %%xmm15, %%xmm15" ::
              : "memory");
      break;
  }
  // Last: a copy of up to 16 bytes goes through these.
  asm volatile(
      "xorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\txorl %%esi, %%esi\n\t"
      "xorl %%edi, %%edi\n\txorl %%r8d, %%r8d\n\txorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\t"
      "xorl %%r11d, %%r11d" ::
          : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory");
#elif defined(__aarch64__)
  // v8-v15 keep the caller's values in their low halves; the high halves
  // are anyone's.
  asm volatile(
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "mov v8.d[1], xzr\n\tmov v9.d[1], xzr\n\tmov v10.d[1], xzr\n\tmov v11.d[1], xzr\n\t"
      "mov v12.d[1], xzr\n\tmov v13.d[1], xzr\n\tmov v14.d[1], xzr\n\tmov v15.d[1], xzr\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0\n\t"
      "mov x0, xzr\n\tmov x1, xzr\n\tmov x2, xzr\n\tmov x3, xzr\n\tmov x4, xzr\n\t"
      "mov x5, xzr\n\tmov x6, xzr\n\tmov x7, xzr\n\tmov x8, xzr\n\tmov x9, xzr\n\t"
      "mov x10, xzr\n\tmov x11, xzr\n\tmov x12, xzr\n\tmov x13, xzr\n\tmov x14, xzr\n\t"
      "mov x15, xzr\n\tmov x16, xzr\n\tmov x17, xzr" ::
          : "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13",
            "x14", "x15", "x16", "x17", "memory");
#endif
}

}  // namespace zantproxy::core
