// Every x86-64 processor has SSE2, and its float operations round exactly as the scalar ones: the loops written
// with it beside their portable form give the same bits. BRIVANA_SSE2 is 1 where the build may use it.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BRIVANA_SSE2 1
#endif
