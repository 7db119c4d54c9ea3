// The three render commands: the classic render (Premiere Pro) and the smart pre-render / smart render pair
// (After Effects).
#pragma once

#include "AE_Effect.h"

namespace brivana {

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

}  // namespace brivana
