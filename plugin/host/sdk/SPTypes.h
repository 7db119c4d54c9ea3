// Sweet Pea (PICA) basic types, as the Windows hosts define them.
#ifndef __SPTypes__
#define __SPTypes__

#include <stdint.h>

#ifndef SPAPI
#define SPAPI
#endif

typedef uint8_t SPUInt8;
typedef uint16_t SPUInt16;
typedef uint32_t SPUInt32;
typedef int32_t SPInt32;
typedef int32_t int32;

// On Windows SPBoolean is a BOOL.
typedef int32_t SPBoolean;

// Errors are four-character codes; zero is success.
typedef int32_t SPErr;

#define kSPNoError 0
#define kSPUnimplementedError 0x21494D50 /* '!IMP' */
#define kSPSuiteNotFoundError 0x53214664 /* 'S!Fd' */

#endif
