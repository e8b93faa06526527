// The registry of transform and placement forms: every form of every
// instruction set is listed once (forms.cpp) with its family, transform
// mode, output size, instruction set and the features its selection needs.
// The selection (idct_select.cpp, place_select.cpp) takes the forms from
// here, and the tests walk the same list. The vector forms stay in their own
// files, compiled with their own flags; the registry only holds pointers.
#ifndef QEL_FORMS_H
#define QEL_FORMS_H

#include <cstddef>
#include <cstdint>

#include "jpegdec.h"

// The file family a form belongs to.
enum class qel_family : uint8_t {
    islow,      // accurate integer transform, mode 1, every size
    dh_default, // row-table transform in place, mode 0
    ifast,      // fast integer transforms, modes 2 and 12
    float_aan,  // floating-point transforms, modes 3, 6, 13 and 14
    sparse,     // sparse-case and rounding transforms, modes 7 and 8
    fix14,      // 14-bit transform, mode 9
    put_coef,   // placement of mode-0 blocks
    put_sample, // placement of N x N sample blocks
};

// The signature a form is called with.
enum class qel_form_call : uint8_t { islow, inplace, kernel, put_coef, put_sample };

// Properties of a form beyond its signature.
enum : uint8_t {
    QEL_FORM_SCRATCH = 0x1,       // may change its coefficient block (modes 7, 8 and 9)
    QEL_FORM_VECTOR_LAYOUT = 0x2, // reads the vector coefficient layout of mode 9
    QEL_FORM_EVEN_ODD = 0x4,      // reads the even/odd column layout of mode 7
    QEL_FORM_LEAVES_MMX = 0x8,    // leaves the MMX state for the caller to empty
};

struct qel_form_fn {
    qel_form_call call;
    union {
        qel_islow_kernel islow;
        qel_idct_inplace_kernel inplace;
        qel_idct_kernel kernel;
        qel_put_coef_fn put_coef;
        qel_put_sample_fn put_sample;
    };
    constexpr qel_form_fn(qel_islow_kernel f) : call(qel_form_call::islow), islow(f) {}
    constexpr qel_form_fn(qel_idct_inplace_kernel f) : call(qel_form_call::inplace), inplace(f) {}
    constexpr qel_form_fn(qel_idct_kernel f) : call(qel_form_call::kernel), kernel(f) {}
    constexpr qel_form_fn(qel_put_coef_fn f) : call(qel_form_call::put_coef), put_coef(f) {}
    constexpr qel_form_fn(qel_put_sample_fn f) : call(qel_form_call::put_sample), put_sample(f) {}
};

struct qel_form {
    const char *name; // the function's name without the qel_jpegdec_ prefix
    qel_family family;
    int8_t mode;      // transform mode; -1 for the placements
    uint8_t size;     // output size N; 0: every size
    uint32_t isa;     // instruction set of the form's file (CPU_*); 0: scalar
    uint32_t needs;   // features the selection asks for before choosing it
    uint8_t traits;   // QEL_FORM_*
    qel_form_fn fn;

    bool is_vector() const { return isa != 0; }
    bool allowed(uint32_t cpu_flags) const { return (needs & ~cpu_flags) == 0; }
};

struct qel_form_list {
    const qel_form *first;
    size_t count;
    const qel_form *begin() const { return first; }
    const qel_form *end() const { return first + count; }
};

// Every form. Within a family, mode and size the forms stand in selection
// order, the scalar form last.
qel_form_list qel_jpegdec_forms(void);

// The first form of transform mode `mode` (0..14) for output size `size`
// that `cpu_flags` allows; nullptr when the mode has no form of that size.
const qel_form *qel_jpegdec_transform_form(int mode, int size, uint32_t cpu_flags);
// The same for a placement family.
const qel_form *qel_jpegdec_placement_form(qel_family family, int size, uint32_t cpu_flags);

#endif
