// Mode 0 (row tables, in-place 16-bit result), SSE form: MMX registers with
// the SSE integer extensions (pshufw for the pair broadcasts and the output
// reordering of the rows); the computation is in dh_default_m64.h.
#include <xmmintrin.h>

#include "idct/dh_default_m64.h"
#include "idct/idct.h"

namespace {

struct SseHooks {
    static void pairs(__m64 t, __m64 &first, __m64 &second) {
        first = _mm_shuffle_pi16(t, 0x44);
        second = _mm_shuffle_pi16(t, 0xEE);
    }
    static __m64 swap_words(__m64 h) { return _mm_shuffle_pi16(h, 0xB1); }
};

} // namespace

void qel_jpegdec_idct_dh_default_sse(int16_t *coef) { dh_default_m64<SseHooks>(coef); }
