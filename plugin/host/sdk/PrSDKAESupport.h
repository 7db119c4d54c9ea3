// Premiere Pro's suites for After Effects-style effects: the pixel format suite (announce and query frame formats)
// and the utility suite (instance identity and clip facts).
#ifndef PRSDKAESUPPORT_H
#define PRSDKAESUPPORT_H

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "PrSDKPixelFormat.h"
#include "SPTypes.h"

#pragma pack(push, 8)

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int csSDK_uint32;
typedef int csSDK_int32;
typedef int64_t csSDK_int64;
typedef csSDK_int64 prInt64;
typedef csSDK_int32 prFieldType;
typedef csSDK_int32 PrTimelineID;
typedef csSDK_int32 PrClipID;
typedef prInt64 PrTime;

typedef struct {
  csSDK_int64 opaque[2];
} PrSDKString;

enum {
  PF_TimeDisplay_24 = 1,
  PF_TimeDisplay_25,
  PF_TimeDisplay_30Drop,
  PF_TimeDisplay_30NonDrop,
  PF_TimeDisplay_50,
  PF_TimeDisplay_60Drop,
  PF_TimeDisplay_60NonDrop,
  PF_TimeDisplay_NonStandard,
  PF_TimeDisplay_Invalid
};
typedef csSDK_uint32 PF_TimeDisplay;

#define kPFPixelFormatSuite "PF Pixel Format Suite"
#define kPFPixelFormatSuiteVersion1 1
#define kPFPixelFormatSuiteVersion kPFPixelFormatSuiteVersion1

typedef struct PF_PixelFormatSuite {
  SPAPI PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PrPixelFormat pixelFormat);
  SPAPI PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
  SPAPI PF_Err (*NewWorldOfPixelFormat)(PF_ProgPtr effect_ref, A_u_long width, A_u_long height, PF_NewWorldFlags flags,
                                        PrPixelFormat pixelFormat, PF_EffectWorld* world);
  SPAPI PF_Err (*DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  SPAPI PF_Err (*GetPixelFormat)(PF_EffectWorld* inWorld, PrPixelFormat* pixelFormat);
  SPAPI PF_Err (*GetBlackForPixelFormat)(PrPixelFormat pixelFormat, void* pixelData);
  SPAPI PF_Err (*GetWhiteForPixelFormat)(PrPixelFormat pixelFormat, void* pixelData);
  SPAPI PF_Err (*ConvertColorToPixelFormattedData)(PrPixelFormat pixelFormat, float alpha, float red, float green,
                                                   float blue, void* pixelData);
} PF_PixelFormatSuite;

typedef PF_PixelFormatSuite PF_PixelFormatSuite1;

#define kPFUtilitySuite "PF Utility Suite"
#define kPFUtilitySuiteVersion2 2
#define kPFUtilitySuiteVersion3 3
#define kPFUtilitySuiteVersion4 4

typedef struct PF_UtilitySuite4 {
  SPAPI PF_Err (*GetFilterInstanceID)(PF_ProgPtr effect_ref, A_long* outFilterInstanceID);
  SPAPI PF_Err (*GetMediaTimecode)(PF_ProgPtr effect_ref, A_long* outCurrentFrame, PF_TimeDisplay* outTimeDisplay);
  SPAPI PF_Err (*GetClipSpeed)(PF_ProgPtr effect_ref, double* speed);
  SPAPI PF_Err (*GetClipDuration)(PF_ProgPtr effect_ref, A_long* frameDuration);
  SPAPI PF_Err (*GetClipStart)(PF_ProgPtr effect_ref, A_long* frameDuration);
  SPAPI PF_Err (*GetUnscaledClipDuration)(PF_ProgPtr effect_ref, A_long* frameDuration);
  SPAPI PF_Err (*GetUnscaledClipStart)(PF_ProgPtr effect_ref, A_long* frameDuration);
  SPAPI PF_Err (*GetTrackItemStart)(PF_ProgPtr effect_ref, A_long* frameDuration);
  SPAPI PF_Err (*GetMediaFieldType)(PF_ProgPtr effect_ref, prFieldType* outFieldType);
  SPAPI PF_Err (*GetMediaFrameRate)(PF_ProgPtr effect_ref, PrTime* outTicksPerFrame);
  SPAPI PF_Err (*GetContainingTimelineID)(PF_ProgPtr effect_ref, PrTimelineID* outTimelineID);
  SPAPI PF_Err (*GetClipName)(PF_ProgPtr effect_ref, PrSDKString* outSDKString);
  SPAPI PF_Err (*EffectWantsCheckedOutFramesToMatchRenderPixelFormat)(PF_ProgPtr effect_ref);
} PF_UtilitySuite4;

#ifdef __cplusplus
}
#endif

#pragma pack(pop)

#endif
