#include "wiped_text.h"

#include <string.h>
#if defined(__x86_64__)
#include <sys/platform/x86.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

namespace zantproxy::tool {

WipedText::WipedText(WipedText&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = other.capacity_ = 0;
}

WipedText& WipedText::operator=(WipedText&& other) noexcept {
  if (this != &other) {
    Wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WipedText::Wipe() noexcept {
  if (data_) ::explicit_bzero(data_.get(), capacity_ + 1);
}

void WipedText::reserve(size_t capacity) {
  if (data_ && capacity <= capacity_) return;
  auto grown = std::make_unique<char[]>(capacity + 1);  // zeroed
  if (data_) std::memcpy(grown.get(), data_.get(), size_);
  Wipe();
  data_ = std::move(grown);
  capacity_ = capacity;
}

WipedText& WipedText::append(std::string_view text) {
  if (!data_ || size_ + text.size() > capacity_)
    reserve(std::max(size_ + text.size(), 2 * capacity_ + 32));
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
  return *this;
}

void WipedText::push_back(char c) { append(std::string_view(&c, 1)); }

void WipedText::pop_back() {
  if (size_ > 0) data_[--size_] = '\0';
}

void WipedText::clear() {
  Wipe();
  size_ = 0;
}

void WipedText::Adopt() {
  if (!data_) return;
  size_ = ::strnlen(data_.get(), capacity_);
  data_[size_] = '\0';
}

__attribute__((noinline)) void WipeVectorRegisters() noexcept {
#if defined(__x86_64__)
  // The routines pick their registers by what the processor has: the
  // 32 registers of AVX-512 (copies use the upper 16 to avoid vzeroupper),
  // the 16 of AVX, or the 16 of SSE.
  // What the C library found at start: __builtin_cpu_supports would link
  // libgcc's start-up probe in, a dozen CPUID instructions, each a trap to
  // the hypervisor in a virtual machine, and a visible part of a short run.
  if (CPU_FEATURE_ACTIVE(AVX512F)) {
    asm volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t" ::
            : "memory");
  }
  if (CPU_FEATURE_ACTIVE(AVX)) {
    // All of the first 16, their upper halves (and AVX-512's) included.
    asm volatile("vzeroall" ::: "memory");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15\n\t" ::
            : "memory");
  }
#elif defined(__aarch64__)
  asm volatile(
      "movi v0.16b, #0\n\tmovi v1.16b, #0\n\tmovi v2.16b, #0\n\tmovi v3.16b, #0\n\t"
      "movi v4.16b, #0\n\tmovi v5.16b, #0\n\tmovi v6.16b, #0\n\tmovi v7.16b, #0\n\t"
      "movi v16.16b, #0\n\tmovi v17.16b, #0\n\tmovi v18.16b, #0\n\tmovi v19.16b, #0\n\t"
      "movi v20.16b, #0\n\tmovi v21.16b, #0\n\tmovi v22.16b, #0\n\tmovi v23.16b, #0\n\t"
      "movi v24.16b, #0\n\tmovi v25.16b, #0\n\tmovi v26.16b, #0\n\tmovi v27.16b, #0\n\t"
      "movi v28.16b, #0\n\tmovi v29.16b, #0\n\tmovi v30.16b, #0\n\tmovi v31.16b, #0\n\t" ::
          : "memory");
#endif
}

}  // namespace zantproxy::tool
