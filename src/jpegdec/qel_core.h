// Internal seams of the library core that the tests and the command-line tool
// may use; the shared library does not export them.
#ifndef QEL_CORE_H
#define QEL_CORE_H

#include <cstdint>
#include "qeljpegdec.h"

// Limits the processor features a handle may use to those in `allowed`
// (CPU_* bits of idct/idct.h); CPU_ALL restores everything detected.
void qel_jpegdec_set_cpu_mask(JPEG_DEC_HANDLE hnd, uint32_t allowed);

// Makes the n-th allocation from now on the calling thread fail (1 = the
// next one); 0 disarms. The countdown is per thread: decodes running on
// other threads never see it.
void qel_jpegdec_fail_allocation_after(int n);
// True while an armed failure has not been reached on the calling thread.
bool qel_jpegdec_allocation_failure_pending();

#endif
