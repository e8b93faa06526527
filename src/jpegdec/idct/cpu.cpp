// Processor feature detection. The decision is a pure function of
// the register values so that it can be tested with canned values; the reader
// below is a thin wrapper over the identification instructions.
#include "idct/idct.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define QEL_X86 1
#endif

uint32_t qel_jpegdec_cpu_flags_from_regs(const qel_cpuid_regs &r) {
    uint32_t flags = 0;
    // 1. No identification instruction.
    if (!r.has_cpuid) return 0;
    // 2. Highest standard leaf 0.
    if (r.max_leaf == 0) return 0;
    // 3. Leaf 1 EDX.
    if (r.leaf1_edx & (1u << 23)) flags |= CPU_MMX;
    if (r.leaf1_edx & (1u << 25)) flags |= CPU_SSE;
    if (r.leaf1_edx & (1u << 26)) flags |= CPU_SSE2;
    // 4. AVX2 with operating-system support for 256-bit state.
    const bool avx2 = (r.leaf7_ebx & (1u << 5)) != 0;
    const bool osxsave = (r.leaf1_ecx & (1u << 27)) != 0;
    const bool avx = (r.leaf1_ecx & (1u << 28)) != 0;
    if (avx2 && osxsave && avx && (r.xcr0 & 0x6) == 0x6) flags |= CPU_AVX2;
    return flags;
}

#if QEL_X86
namespace {

// Whether bit 21 (ID) of the flags register can be toggled.
bool flags_id_toggles() {
#if defined(__x86_64__)
    return true; // every x86-64 processor has the identification instruction
#else
    uint32_t before, after;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %0\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "popfl"
                     : "=&r"(after), "=&r"(before)
                     :
                     : "cc");
    return ((after ^ before) & 0x200000u) != 0;
#endif
}

uint64_t read_xcr0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

} // namespace
#endif

qel_cpuid_regs qel_jpegdec_read_cpuid(void) {
    qel_cpuid_regs r = {};
#if QEL_X86
    r.has_cpuid = flags_id_toggles();
    if (!r.has_cpuid) return r;
    // One identification instruction a leaf: under a hypervisor each one
    // traps, and costs microseconds (the checked wrappers run two).
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    r.max_leaf = a;
    if (r.max_leaf == 0) return r;
    __cpuid(1, a, b, c, d);
    r.leaf1_ecx = c;
    r.leaf1_edx = d;
    // Leaf 7 is read only where it exists; otherwise it reports nothing.
    if (r.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.leaf7_ebx = b;
    }
    if (r.leaf1_ecx & (1u << 27)) r.xcr0 = read_xcr0();
#endif
    return r;
}

uint32_t qel_jpegdec_detect_cpu(void) { return qel_jpegdec_cpu_flags_from_regs(qel_jpegdec_read_cpuid()); }
