// What a caller finds in the registers as WipeRegisters returns to it.
#include "platform/wiped_registers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <gtest/gtest.h>

namespace zantproxy::core {
namespace {

#if defined(__x86_64__)
// An XSAVE image, in the standard layout, and the general registers that a
// call may clobber, all as the call left them.
struct Saved {
  alignas(64) unsigned char image[8192];
  uint64_t general[9];  // rax, rcx, rdx, rsi, rdi, r8-r11
  uint32_t mask[2];     // for XSAVE: edx:eax
};

enum Unit : uint64_t { kSse, kAvx, kAvx512 };

// Fills every register of unit, and the general ones, with the bytes at
// pattern (64 of them), calls call and saves the registers before anything
// else can run.
void FillCallAndSave(const unsigned char* pattern, Unit unit, void (*call)() noexcept,
                     Saved* saved) {
  register const unsigned char* from asm("r12") = pattern;
  register Saved* to asm("r13") = saved;
  register void (*wipe)() noexcept asm("r14") = call;
  register uint64_t level asm("r15") = unit;
  asm volatile(
      "mov %%rsp, %%rbx\n\t"
      "sub $256, %%rsp\n\t"  // past the red zone
      "and $-64, %%rsp\n\t"
      "movdqu (%%r12), %%xmm0\n\tmovdqu (%%r12), %%xmm1\n\tmovdqu (%%r12), %%xmm2\n\t"
      "movdqu (%%r12), %%xmm3\n\tmovdqu (%%r12), %%xmm4\n\tmovdqu (%%r12), %%xmm5\n\t"
      "movdqu (%%r12), %%xmm6\n\tmovdqu (%%r12), %%xmm7\n\tmovdqu (%%r12), %%xmm8\n\t"
      "movdqu (%%r12), %%xmm9\n\tmovdqu (%%r12), %%xmm10\n\tmovdqu (%%r12), %%xmm11\n\t"
      "movdqu (%%r12), %%xmm12\n\tmovdqu (%%r12), %%xmm13\n\tmovdqu (%%r12), %%xmm14\n\t"
      "movdqu (%%r12), %%xmm15\n\t"
      "cmp $1, %%r15\n\tjb 1f\n\t"
      "vmovdqu (%%r12), %%ymm0\n\tvmovdqu (%%r12), %%ymm1\n\tvmovdqu (%%r12), %%ymm2\n\t"
      "vmovdqu (%%r12), %%ymm3\n\tvmovdqu (%%r12), %%ymm4\n\tvmovdqu (%%r12), %%ymm5\n\t"
      "vmovdqu (%%r12), %%ymm6\n\tvmovdqu (%%r12), %%ymm7\n\tvmovdqu (%%r12), %%ymm8\n\t"
      "vmovdqu (%%r12), %%ymm9\n\tvmovdqu (%%r12), %%ymm10\n\tvmovdqu (%%r12), %%ymm11\n\t"
      "vmovdqu (%%r12), %%ymm12\n\tvmovdqu (%%r12), %%ymm13\n\tvmovdqu (%%r12), %%ymm14\n\t"
      "vmovdqu (%%r12), %%ymm15\n\t"
      "cmp $2, %%r15\n\tjb 1f\n\t"
      "vmovdqu64 (%%r12), %%zmm0\n\tvmovdqu64 (%%r12), %%zmm1\n\t"
      "vmovdqu64 (%%r12), %%zmm2\n\tvmovdqu64 (%%r12), %%zmm3\n\t"
      "vmovdqu64 (%%r12), %%zmm4\n\tvmovdqu64 (%%r12), %%zmm5\n\t"
      "vmovdqu64 (%%r12), %%zmm6\n\tvmovdqu64 (%%r12), %%zmm7\n\t"
      "vmovdqu64 (%%r12), %%zmm8\n\tvmovdqu64 (%%r12), %%zmm9\n\t"
      "vmovdqu64 (%%r12), %%zmm10\n\tvmovdqu64 (%%r12), %%zmm11\n\t"
      "vmovdqu64 (%%r12), %%zmm12\n\tvmovdqu64 (%%r12), %%zmm13\n\t"
      "vmovdqu64 (%%r12), %%zmm14\n\tvmovdqu64 (%%r12), %%zmm15\n\t"
      "vmovdqu64 (%%r12), %%zmm16\n\tvmovdqu64 (%%r12), %%zmm17\n\t"
      "vmovdqu64 (%%r12), %%zmm18\n\tvmovdqu64 (%%r12), %%zmm19\n\t"
      "vmovdqu64 (%%r12), %%zmm20\n\tvmovdqu64 (%%r12), %%zmm21\n\t"
      "vmovdqu64 (%%r12), %%zmm22\n\tvmovdqu64 (%%r12), %%zmm23\n\t"
      "vmovdqu64 (%%r12), %%zmm24\n\tvmovdqu64 (%%r12), %%zmm25\n\t"
      "vmovdqu64 (%%r12), %%zmm26\n\tvmovdqu64 (%%r12), %%zmm27\n\t"
      "vmovdqu64 (%%r12), %%zmm28\n\tvmovdqu64 (%%r12), %%zmm29\n\t"
      "vmovdqu64 (%%r12), %%zmm30\n\tvmovdqu64 (%%r12), %%zmm31\n\t"
      "kmovw (%%r12), %%k0\n\tkmovw (%%r12), %%k1\n\tkmovw (%%r12), %%k2\n\t"
      "kmovw (%%r12), %%k3\n\tkmovw (%%r12), %%k4\n\tkmovw (%%r12), %%k5\n\t"
      "kmovw (%%r12), %%k6\n\tkmovw (%%r12), %%k7\n\t"
      "1:\n\t"
      "mov (%%r12), %%rax\n\tmov %%rax, %%rcx\n\tmov %%rax, %%rdx\n\tmov %%rax, %%rsi\n\t"
      "mov %%rax, %%rdi\n\tmov %%rax, %%r8\n\tmov %%rax, %%r9\n\tmov %%rax, %%r10\n\t"
      "mov %%rax, %%r11\n\t"
      "call *%%r14\n\t"
      "mov %%rax, 8192(%%r13)\n\tmov %%rcx, 8200(%%r13)\n\tmov %%rdx, 8208(%%r13)\n\t"
      "mov %%rsi, 8216(%%r13)\n\tmov %%rdi, 8224(%%r13)\n\tmov %%r8, 8232(%%r13)\n\t"
      "mov %%r9, 8240(%%r13)\n\tmov %%r10, 8248(%%r13)\n\tmov %%r11, 8256(%%r13)\n\t"
      "mov 8264(%%r13), %%eax\n\tmov 8268(%%r13), %%edx\n\t"
      "xsave (%%r13)\n\t"
      "mov %%rbx, %%rsp"
      :
      : "r"(from), "r"(to), "r"(wipe), "r"(level)
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2",
        "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13",
        "xmm14", "xmm15", "memory", "cc");
}

static_assert(offsetof(Saved, general) == 8192 && offsetof(Saved, mask) == 8264);

// Where XSAVE puts a state component in the standard layout.
struct Component {
  const char* name;
  size_t offset;
  size_t size;
};

void Nothing() noexcept {}

// Every register of the processor's vector unit and every general one a
// call may clobber holds none of what it held when the wipe began (and all
// of them do after a call that keeps them).
TEST(WipedRegisters, NoneHoldsAnyOfWhatItHeld) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0)
    GTEST_SKIP() << "no XSAVE to look at the registers with";
  unsigned xcr0 = 0, high = 0;
  asm("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  Unit unit = kSse;
  if ((c & bit_AVX) != 0 && (xcr0 & 0x6) == 0x6) unit = kAvx;
  if (unit == kAvx && (xcr0 & 0xe0) == 0xe0 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 &&
      (b & bit_AVX512F) != 0)
    unit = kAvx512;

  std::vector<Component> components = {{"xmm0-15", 160, 256}};
  const struct {
    const char* name;
    unsigned bit;
  } extended[] = {{"upper ymm0-15", 2}, {"k0-7", 5}, {"upper zmm0-15", 6}, {"zmm16-31", 7}};
  for (const auto& e : extended) {
    if (unit < (e.bit == 2 ? kAvx : kAvx512) || (xcr0 & (1u << e.bit)) == 0) continue;
    __cpuid_count(0xd, e.bit, a, b, c, d);
    components.push_back({e.name, b, a});
  }
  const char* general[] = {"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"};

  // No two bytes of it in a row come out of a wiped register.
  unsigned char pattern[64];
  for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<unsigned char>(0x80 + i);
  auto holds_some = [](const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) {
      if (bytes[i] >= 0x80 && bytes[i] < 0xbf && bytes[i + 1] == bytes[i] + 1) return true;
    }
    return false;
  };

  const struct {
    const char* name;
    void (*call)() noexcept;
    bool kept;
  } calls[] = {{"a call that keeps them", &Nothing, true}, {"the wipe", &WipeRegisters, false}};
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    auto saved = std::make_unique<Saved>();
    std::memset(saved->image, 0, sizeof saved->image);
    saved->mask[0] = xcr0 & 0xe6;  // the vector unit's components only
    saved->mask[1] = 0;
    FillCallAndSave(pattern, unit, call.call, saved.get());
    for (const Component& component : components) {
      SCOPED_TRACE(component.name);
      ASSERT_LE(component.offset + component.size, sizeof saved->image);
      EXPECT_EQ(holds_some(saved->image + component.offset, component.size), call.kept);
    }
    for (size_t i = 0; i < std::size(general); ++i) {
      SCOPED_TRACE(general[i]);
      EXPECT_EQ(holds_some(reinterpret_cast<const unsigned char*>(&saved->general[i]), 8),
                call.kept);
    }
  }
}
#endif

}  // namespace
}  // namespace zantproxy::core
