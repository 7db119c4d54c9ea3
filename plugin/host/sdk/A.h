// Basic scalar types of the After Effects SDK, declared for the 64-bit Windows layout the hosts use: every integer
// type has a fixed width, so the same structures come out byte-identical on the Linux build.
#ifndef _H_A
#define _H_A

#include <stdint.h>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef char A_char;
typedef double A_FpLong;
typedef float A_FpShort;
typedef A_long A_Err;
typedef void* A_Handle;
typedef A_long A_Fixed;
typedef A_u_long A_UFixed;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef uint8_t A_Boolean;
typedef intptr_t A_intptr_t;
typedef uint64_t A_u_longlong;
typedef A_u_short A_UTF16Char;

#pragma pack(push, 8)

typedef struct {
  A_long value;
  A_u_long scale;
} A_Time;

typedef struct {
  A_long num;
  A_u_long den;
} A_Ratio;

typedef struct {
  A_FpLong x, y;
} A_FloatPoint;

typedef struct {
  A_long left, top, right, bottom;
} A_LRect;

typedef A_LRect A_Rect;

typedef struct {
  A_long x, y;
} A_LPoint;

typedef A_u_longlong A_HandleSize;

typedef struct {
  A_short majorS;
  A_short minorS;
} A_Version;

#pragma pack(pop)

enum {
  A_Err_NONE = 0,
  A_Err_GENERIC,
  A_Err_STRUCT,
  A_Err_PARAMETER,
  A_Err_ALLOC,
  A_Err_WRONG_THREAD,
  A_Err_CONST_PROJECT_MODIFICATION,
  A_Err_MISSING_SUITE = 13  // a required suite could not be acquired
};

#endif
