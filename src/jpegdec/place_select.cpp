// Choice of the placement forms for the handle's features and output size,
// from the registry of forms.
#include "idct/forms.h"
#include "place.h"

void qel_jpegdec_fill_placement_slots(MJpegDecodeContext *s) {
    const uint32_t cpu = s->cpu_flags;
    s->put_coef_block = qel_jpegdec_placement_form(qel_family::put_coef, 8, cpu)->fn.put_coef;
    s->put_sample_block = qel_jpegdec_placement_form(qel_family::put_sample, s->down_sample, cpu)->fn.put_sample;
}
