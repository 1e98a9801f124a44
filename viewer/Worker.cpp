/*
 * Trims the heap after each worker job; without glibc, does nothing.
 */
#include "viewer/Worker.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vantile {

void ReturnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace vantile
