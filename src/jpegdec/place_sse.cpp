// Placement form with SSE moves: 16-byte sample rows through unaligned
// single-precision loads and stores, which move the bytes unchanged.
#include <xmmintrin.h>

#include "place_forms.h"

namespace {

struct Move16 {
    static constexpr int kBytes = 16;
    static void row(uint8_t *dst, const uint8_t *src) {
        _mm_storeu_ps(reinterpret_cast<float *>(dst), _mm_loadu_ps(reinterpret_cast<const float *>(src)));
    }
};

} // namespace

QEL_DEFINE_PUT_SAMPLE_FORM(16, sse, Move16)
