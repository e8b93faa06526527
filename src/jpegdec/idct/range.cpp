// Range-limit tables of the table-driven transforms (modes 6, 12, 13, 14),
// built once per handle.
//
// Both tables are 1408 bytes. A transform indexes its table with a value
// masked to 0..1023 from a fixed base, so results outside the sample range
// saturate or wrap modulo 1024 exactly as the table's pattern says:
//   centred (base 256): 0 x256 | 0..255 | 255 x384 | 0 x384 | 0..127
//   offset  (base 512): 0 x512 | 0..255 | 255 x512 | unused (0) x128
#include <cstring>

#include "idct/idct.h"

void qel_jpegdec_build_range_tables(qel_range_tables *t) {
    uint8_t *c = t->centred;
    std::memset(c, 0, 256);
    for (int i = 0; i < 256; ++i) c[256 + i] = static_cast<uint8_t>(i);
    std::memset(c + 512, 255, 384);
    std::memset(c + 896, 0, 384);
    for (int i = 0; i < 128; ++i) c[1280 + i] = static_cast<uint8_t>(i);

    uint8_t *o = t->offset;
    std::memset(o, 0, 512);
    for (int i = 0; i < 256; ++i) o[512 + i] = static_cast<uint8_t>(i);
    std::memset(o + 768, 255, 512);
    std::memset(o + 1280, 0, 128);
}
