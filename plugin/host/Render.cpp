// Placeholder render handlers: the render paths are not written yet. They answer PF_Err_NONE and leave the output
// untouched, so the host shell can be exercised end to end meanwhile.
#include "plugin/host/Render.h"

namespace brivana {

PF_Err Render(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*) { return PF_Err_NONE; }

PF_Err SmartPreRender(PF_InData*, PF_OutData*, PF_PreRenderExtra*) { return PF_Err_NONE; }

PF_Err SmartRender(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) { return PF_Err_NONE; }

}  // namespace brivana
