// The module's two exported entry points: registration (PluginDataEntryFunction2) and the command entry
// (EffectMain). Every exception is caught here; the host only ever sees PF_Err values.
#pragma once

#include "AE_Effect.h"
#include "AE_PluginData.h"
#include "SPBasic.h"

// The build defines BRIVANA_EXPORT for the module (dllexport on Windows, default visibility elsewhere).
#ifndef BRIVANA_EXPORT
#define BRIVANA_EXPORT
#endif

extern "C" {

BRIVANA_EXPORT A_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                              SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                              const char* inHostVersion);

BRIVANA_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_LayerDef* output, void* extra);
}

namespace brivana {

// 'PrMr', the appl_id of Premiere Pro.
constexpr A_long kApplIdPremierePro = 0x50724D72;

}  // namespace brivana
