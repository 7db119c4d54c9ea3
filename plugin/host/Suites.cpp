#include "plugin/host/Suites.h"

#include <cstring>

#include "AE_EffectCB.h"

namespace brivana {

namespace {

constexpr const char* kMissingSuiteMessage = "Not able to acquire AEFX Suite.";

void ReportMissingSuite(const PF_InData* in_data, PF_OutData* out_data) {
  if (!out_data) return;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  if (in_data && in_data->utils && in_data->utils->ansi.sprintf) {
    in_data->utils->ansi.sprintf(out_data->return_msg, kMissingSuiteMessage);
  } else {
    std::strncpy(out_data->return_msg, kMissingSuiteMessage, sizeof(out_data->return_msg) - 1);
  }
}

}  // namespace

const void* AcquireSuiteOrThrow(const PF_InData* in_data, PF_OutData* out_data, const char* name, int32 version) {
  const SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
  const void* suite = nullptr;
  if (basic && basic->AcquireSuite) {
    const SPErr err = basic->AcquireSuite(name, version, &suite);
    if (err == kSPNoError && suite) return suite;
    // A host that answers "no error" with no table still counts the acquisition; give it back.
    if (err == kSPNoError && basic->ReleaseSuite) basic->ReleaseSuite(name, version);
  }
  ReportMissingSuite(in_data, out_data);
  throw SuiteError(A_Err_MISSING_SUITE);
}

void ReleaseSuite(const PF_InData* in_data, const char* name, int32 version) {
  const SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
  if (basic && basic->ReleaseSuite) basic->ReleaseSuite(name, version);
}

}  // namespace brivana
