// Mode 0 (row tables, in-place 16-bit result), MMX form: plain MMX
// instructions only (pair broadcasts by unpacking, the output reordering of
// the rows by shifts); the computation is in dh_default_m64.h.
#include <mmintrin.h>

#include "idct/dh_default_m64.h"
#include "idct/idct.h"

namespace {

struct MmxHooks {
    static void pairs(__m64 t, __m64 &first, __m64 &second) {
        first = _mm_unpacklo_pi32(t, t);
        second = _mm_unpackhi_pi32(t, t);
    }
    // Swap the words of each 32-bit lane.
    static __m64 swap_words(__m64 h) { return _mm_or_si64(_mm_srli_pi32(h, 16), _mm_slli_pi32(h, 16)); }
};

} // namespace

void qel_jpegdec_idct_dh_default_mmx(int16_t *coef) { dh_default_m64<MmxHooks>(coef); }
