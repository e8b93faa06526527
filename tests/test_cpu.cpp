// Processor feature detection with canned register values.
#include <gtest/gtest.h>

#include <cstdio>

#include "idct/idct.h"

namespace {

const uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
const uint32_t kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
const uint32_t kEbxAvx2 = 1u << 5;

// Baseline in which each condition for the full flag set holds, so a test can take away one thing
// and blame the result on it. It returns by value, so changing one copy cannot disturb the next
// call.
qel_cpuid_regs full_regs() {
    qel_cpuid_regs r = {};
    r.has_cpuid = true;
    r.max_leaf = 0xd;
    r.leaf1_edx = kEdxMmx | kEdxSse | kEdxSse2;
    r.leaf1_ecx = kEcxOsxsave | kEcxAvx;
    r.leaf7_ebx = kEbxAvx2;
    // XCR0 bits 0, 1 and 2 stand for x87, SSE and AVX state; 0x7 says the operating system saves
    // all three.
    r.xcr0 = 0x7;
    return r;
}

TEST(CpuFlags, AllFeatures) {
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(full_regs()), uint32_t(CPU_ALL));
}

TEST(CpuFlags, NoIdentificationInstruction) {
    qel_cpuid_regs r = full_regs();
    r.has_cpuid = false;
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), 0u);
}

// The feature bits stay set in the registers here, so a zero result shows that they are ignored
// when leaf 1 is not available.
TEST(CpuFlags, MaxLeafZero) {
    qel_cpuid_regs r = full_regs();
    r.max_leaf = 0;
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), 0u);
}

// Each bit is set alone and must give just its own flag: SSE does not bring MMX with it, nor SSE2
// SSE.
TEST(CpuFlags, Leaf1Bits) {
    qel_cpuid_regs r = {};
    r.has_cpuid = true;
    r.max_leaf = 1;
    r.leaf1_edx = kEdxMmx;
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), uint32_t(CPU_MMX));
    r.leaf1_edx = kEdxSse;
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), uint32_t(CPU_SSE));
    r.leaf1_edx = kEdxSse2;
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), uint32_t(CPU_SSE2));
    // Every EDX bit except the three known ones is set, so reading a wrong bit position would show
    // up as a flag.
    r.leaf1_edx = 0xffffffffu & ~(kEdxMmx | kEdxSse | kEdxSse2);
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), 0u);
}

// Takes away one AVX2 condition at a time. The base flags must survive each case, as they depend
// on leaf 1 EDX alone. XCR0 needs bits 1 and 2 together: 0x3 lacks bit 2 and 0x5 lacks bit 1.
TEST(CpuFlags, Avx2NeedsOsSupport) {
    const uint32_t base = CPU_MMX | CPU_SSE | CPU_SSE2;
    qel_cpuid_regs r = full_regs();
    r.xcr0 = 0x3; // 256-bit state not saved by the operating system
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), base);
    r.xcr0 = 0x5; // vector state not saved
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), base);
    r.xcr0 = 0;
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), base);
    r = full_regs();
    r.leaf1_ecx = kEcxAvx; // no OSXSAVE
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), base);
    r = full_regs();
    r.leaf1_ecx = kEcxOsxsave; // no AVX
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), base);
    r = full_regs();
    r.leaf7_ebx = ~kEbxAvx2; // no AVX2
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), base);
    r = full_regs();
    // AVX2 is reported without the older flags, so code that picks a routine cannot take SSE2 for
    // granted when it sees AVX2.
    r.leaf1_edx = 0; // AVX2 alone
    EXPECT_EQ(qel_jpegdec_cpu_flags_from_regs(r), uint32_t(CPU_AVX2));
}

TEST(CpuFlags, ThisMachine) {
    const qel_cpuid_regs r = qel_jpegdec_read_cpuid();
    const uint32_t flags = qel_jpegdec_detect_cpu();
    EXPECT_EQ(flags, qel_jpegdec_cpu_flags_from_regs(r));
    EXPECT_EQ(flags & ~uint32_t(CPU_ALL), 0u);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_TRUE(r.has_cpuid);
    __builtin_cpu_init();
    // Both sides are reduced to a truth value because the builtin returns some nonzero int, not
    // the library's flag value.
    EXPECT_EQ((flags & CPU_MMX) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((flags & CPU_SSE) != 0, __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ((flags & CPU_SSE2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((flags & CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
#endif
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so a missing flag there means detection failed.
    EXPECT_NE(flags & CPU_SSE2, 0u);
#endif
    std::printf("cpu_flags on this machine: 0x%x\n", flags);
}

} // namespace
