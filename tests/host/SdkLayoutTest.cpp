// The host passes these structures in memory, so their layout is the one of the 64-bit Windows SDK build; the same
// numbers must hold on every build of ours (the Windows build runs this under wine).
#include <cstddef>

#include <gtest/gtest.h>

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "PrSDKAESupport.h"
#include "SPBasic.h"

namespace {

// Compares sizes, field offsets and constants from the SDK headers with fixed numbers, without
// calling plugin code or a host. Checks within a structure mostly run in ascending offset, and
// EXPECT carries on after a mismatch, so the first failing offset brackets the field that moved.
// The tests share no state and can run in any order.
TEST(SdkLayout, InAndOutData) {
  EXPECT_EQ(sizeof(PF_InteractCallbacks), 176u);
  EXPECT_EQ(offsetof(PF_InData, utils), 176u);
  EXPECT_EQ(offsetof(PF_InData, effect_ref), 184u);
  EXPECT_EQ(offsetof(PF_InData, appl_id), 204u);
  // Sensitive to integer width: a plain long has 4 bytes on 64-bit Windows but 8 on 64-bit Linux,
  // and one such field would shift everything behind it.
  EXPECT_EQ(offsetof(PF_InData, current_time), 224u);
  EXPECT_EQ(offsetof(PF_InData, time_scale), 240u);
  EXPECT_EQ(offsetof(PF_InData, extent_hint), 260u);
  EXPECT_EQ(offsetof(PF_InData, global_data), 312u);
  EXPECT_EQ(offsetof(PF_InData, src_snd), 352u);
  EXPECT_EQ(offsetof(PF_InData, pica_basicP), 384u);
  EXPECT_EQ(offsetof(PF_InData, shutter_phase), 400u);
  EXPECT_EQ(sizeof(PF_InData), 408u);

  EXPECT_EQ(offsetof(PF_OutData, global_data), 40u);
  EXPECT_EQ(offsetof(PF_OutData, num_params), 48u);
  EXPECT_EQ(offsetof(PF_OutData, out_flags), 96u);
  EXPECT_EQ(offsetof(PF_OutData, return_msg), 100u);
  EXPECT_EQ(offsetof(PF_OutData, dest_snd), 368u);
  EXPECT_EQ(offsetof(PF_OutData, out_flags2), 400u);
  EXPECT_EQ(sizeof(PF_OutData), 408u);
}

TEST(SdkLayout, ParameterDefinitionsAndFrames) {
  EXPECT_EQ(offsetof(PF_ParamDef, param_type), 12u);
  EXPECT_EQ(offsetof(PF_ParamDef, name), 16u);
  EXPECT_EQ(offsetof(PF_ParamDef, flags), 48u);
  EXPECT_EQ(offsetof(PF_ParamDef, u), 56u);
  EXPECT_EQ(sizeof(PF_ParamDefUnion), 120u);
  // The union closes the structure: 56 + 120 = 176, with no tail padding. A larger union member
  // would change the stride of a parameter array.
  EXPECT_EQ(sizeof(PF_ParamDef), 176u);
  EXPECT_EQ(offsetof(PF_FloatSliderDef, valid_min), 48u);
  EXPECT_EQ(offsetof(PF_FloatSliderDef, dephault), 64u);
  EXPECT_EQ(offsetof(PF_FloatSliderDef, fs_flags), 72u);
  EXPECT_EQ(sizeof(PF_FloatSliderDef), 88u);
  EXPECT_EQ(offsetof(PF_PopupDef, u), 8u);
  EXPECT_EQ(offsetof(PF_CheckBoxDef, u), 8u);
  EXPECT_EQ(offsetof(PF_LayerDef, data), 24u);
  EXPECT_EQ(offsetof(PF_LayerDef, rowbytes), 32u);
  EXPECT_EQ(offsetof(PF_LayerDef, extent_hint), 44u);
  EXPECT_EQ(offsetof(PF_LayerDef, pix_aspect_ratio), 88u);
  EXPECT_EQ(offsetof(PF_LayerDef, origin_x), 104u);
  EXPECT_EQ(sizeof(PF_LayerDef), 120u);
}

TEST(SdkLayout, CallbacksSmartRenderAndSuites) {
  EXPECT_EQ(offsetof(PF_UtilCallbacks, ansi), 208u);
  // The ANSI table is embedded by value, so its entries count from the start of the utility
  // callbacks: 208 + 120 = 328.
  EXPECT_EQ(offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, sprintf), 328u);
  EXPECT_EQ(sizeof(PF_ANSICallbacks), 160u);
  // Not a multiple of 8, so with natural alignment no pointer can be in here; the same goes for
  // the 76 bytes of PF_CheckoutResult.
  EXPECT_EQ(sizeof(PF_RenderRequest), 44u);
  EXPECT_EQ(sizeof(PF_PreRenderInput), 64u);
  EXPECT_EQ(sizeof(PF_PreRenderOutput), 56u);
  EXPECT_EQ(sizeof(PF_CheckoutResult), 76u);
  EXPECT_EQ(sizeof(PF_SmartRenderInput), 72u);
  EXPECT_EQ(sizeof(PF_PreRenderExtra), 24u);
  EXPECT_EQ(sizeof(PF_SmartRenderExtra), 16u);
  EXPECT_EQ(sizeof(SPBasicSuite), 56u);
  // Suites are tables of 8-byte function pointers, so order matters as much as size: 32 / 8 puts
  // this call in the fifth slot.
  EXPECT_EQ(offsetof(PF_PixelFormatSuite1, GetPixelFormat), 32u);
  EXPECT_EQ(sizeof(PF_PixelFormatSuite1), 64u);
  EXPECT_EQ(offsetof(PF_WorldSuite2, PF_GetPixelFormat), 16u);
  EXPECT_EQ(sizeof(PF_UtilitySuite4), 104u);
}

TEST(SdkLayout, SelectorsAndPixelFormats) {
  EXPECT_EQ(PF_Cmd_RENDER, 11);
  EXPECT_EQ(PF_Cmd_USER_CHANGED_PARAM, 13);
  EXPECT_EQ(PF_Cmd_SMART_PRE_RENDER, 23);
  EXPECT_EQ(PF_Cmd_SMART_RENDER, 24);
  EXPECT_EQ(PF_Err_UNRECOGNIZED_PARAM_TYPE, 514);
  EXPECT_EQ(A_Err_MISSING_SUITE, 13);
  // The lowest byte comes first in little-endian memory: 0x62 'b', 0x67 'g', 0x72 'r', 0x61 'a'.
  // Letter case tells this format from the float one, which starts with 0x42 'B'.
  EXPECT_EQ(static_cast<uint32_t>(PrPixelFormat_BGRA_4444_8u), 0x61726762u);   // "bgra" in memory
  EXPECT_EQ(static_cast<uint32_t>(PrPixelFormat_BGRA_4444_32f), 0x61724742u);  // "BGra"
  EXPECT_EQ(static_cast<uint32_t>(PF_PixelFormat_ARGB128), 0x32336561u);       // "ae32"
}

}  // namespace
