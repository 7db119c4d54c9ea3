#include "plugin/host/Entry.h"

#include "AE_EffectCB.h"
#include "PrSDKAESupport.h"
#include "plugin/host/Controls.h"
#include "plugin/host/Looks.h"
#include "plugin/host/Registration.h"
#include "plugin/host/Render.h"
#include "plugin/host/Suites.h"

namespace brivana {

namespace {

static_assert(BRIVANA_EFFECT_VERSION == PF_VERSION(BRIVANA_VERSION_MAJOR, BRIVANA_VERSION_MINOR, BRIVANA_VERSION_BUGFIX,
                                                   PF_Stage_DEVELOP, BRIVANA_VERSION_BUILD),
              "the resource version and my_version must agree");
static_assert(BRIVANA_OUT_FLAGS == (PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_DEEP_COLOR_AWARE), "out_flags");
static_assert(BRIVANA_OUT_FLAGS2 == (PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                                     PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT | PF_OutFlag2_SUPPORTS_THREADED_RENDERING),
              "out_flags2");
static_assert(BRIVANA_API_VERSION == PF_AE_PLUG_IN_VERSION && BRIVANA_API_SUBVERS == PF_AE_PLUG_IN_SUBVERS,
              "the resource and the registration call name the same API version");

constexpr A_long kKindEffect = 0x65464B54;  // 'eFKT'

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  if (!in_data->utils || !in_data->utils->ansi.sprintf) return PF_Err_INVALID_CALLBACK;
  in_data->utils->ansi.sprintf(out_data->return_msg,
                               "%s v%d.%d\rSkin retouch, reshape, makeup, looks and filters for every face in the "
                               "shot.\rQuorvel",
                               BRIVANA_EFFECT_NAME, BRIVANA_VERSION_MAJOR, BRIVANA_VERSION_MINOR);
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
  out_data->my_version = BRIVANA_EFFECT_VERSION;
  out_data->out_flags = BRIVANA_OUT_FLAGS;
  out_data->out_flags2 = BRIVANA_OUT_FLAGS2;
  if (in_data->appl_id != kApplIdPremierePro) return PF_Err_NONE;

  // Premiere Pro hands frames only in announced formats; float first, so it is preferred.
  ScopedSuite<PF_PixelFormatSuite1> formats(in_data, out_data, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
  PF_Err err = formats->ClearSupportedPixelFormats(in_data->effect_ref);
  if (err == PF_Err_NONE) err = formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_32f);
  if (err == PF_Err_NONE) err = formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
  return err;
}

PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
    case PF_Cmd_GLOBAL_SETUP:
    case PF_Cmd_PARAMS_SETUP:
      if (!in_data || !out_data) return PF_Err_BAD_CALLBACK_PARAM;
      break;
    default:
      break;
  }
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data);
    case PF_Cmd_RENDER:
      return Render(in_data, out_data, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
      return UserChangedParam(params, static_cast<const PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_SMART_PRE_RENDER:
      return SmartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

}  // namespace brivana

extern "C" {

A_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr, SPBasicSuite*,
                               const char*, const char*) {
  if (!inPluginDataCallBackPtr) return PF_Err_INVALID_CALLBACK;
  return inPluginDataCallBackPtr(
      inPtr, reinterpret_cast<const A_u_char*>(BRIVANA_EFFECT_NAME),
      reinterpret_cast<const A_u_char*>(BRIVANA_MATCH_NAME), reinterpret_cast<const A_u_char*>(BRIVANA_CATEGORY),
      reinterpret_cast<const A_u_char*>(BRIVANA_ENTRY_POINT), brivana::kKindEffect, PF_AE_PLUG_IN_VERSION,
      PF_AE_PLUG_IN_SUBVERS, BRIVANA_RESERVED_INFO, reinterpret_cast<const A_u_char*>(BRIVANA_SUPPORT_URL));
}

PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                  void* extra) {
  try {
    return brivana::Dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (...) {
    // A failed suite, an allocation failure or anything else: no exception may reach the host.
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
}
