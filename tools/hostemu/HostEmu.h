// A host for the effect module that plays the After Effects / Premiere Pro side of the effect API: the registration
// callback, the in/out data blocks, the parameter array, the suites the effect acquires and the utility callbacks.
// Everything the host knows lives in one record (HostState); the SDK structures of each command are built from it
// in a Call, so several threads can send commands at once, each with its own Call. Faults can be injected (a missing
// suite, a failing add_param) to drive the effect's error paths.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_PluginData.h"
#include "PrSDKAESupport.h"
#include "SPBasic.h"

namespace brivana::hostemu {

enum class App { AfterEffects, PremierePro };

constexpr A_long kApplIdAfterEffects = 0x46585443;  // 'FXTC'
constexpr A_long kApplIdPremierePro = 0x50724D72;   // 'PrMr'

// The two entry points of a module: loaded from a file, or taken from code linked into the caller.
struct Module {
  std::string path;
  PluginDataEntryFunction2Ptr registration = nullptr;
  PF_FilterProc effectMain = nullptr;
};

// The module file beside the running program (Brivana.aex or Brivana.so), as a host finds it in its plug-in folder.
std::string DefaultModulePath();

// Loads a module through the platform layer. False, with a message in error, when the file is missing, cannot be
// loaded or lacks an entry point. Modules stay loaded for the life of the process.
bool LoadModule(const std::string& path, Module& module, std::string& error);

// What the module told the registration callback.
struct Registration {
  int calls = 0;
  std::string name, matchName, category, entryPoint, supportUrl;
  A_long kind = 0, apiVersion = 0, apiSubversion = 0, reservedInfo = 0;
};

struct Faults {
  std::set<std::string> missingSuites;          // AcquireSuite refuses these suite names
  int failAddParamAt = -1;                      // the add_param call with this count (from 0) fails ...
  PF_Err addParamError = PF_Err_OUT_OF_MEMORY;  // ... with this error
};

// One parameter as the host holds it: the definition it received (whose union also holds the current value) and
// the strings the definition pointed to, owned by the host.
struct ParamRecord {
  PF_ParamDef def{};
  std::string text;  // popup choices or checkbox label
};

struct HostState {
  App app = App::AfterEffects;
  Faults faults;
  Registration registration;
  // Global setup
  A_u_long myVersion = 0;
  PF_OutFlags outFlags = 0;
  PF_OutFlags2 outFlags2 = 0;
  // Params setup: index 0 is the input layer, the rest as added
  std::deque<ParamRecord> params;
  A_long numParams = 0;  // out_data->num_params the effect reported
  int addParamCalls = 0;
  // "PF Pixel Format Suite"
  std::vector<PrPixelFormat> pixelFormats;
  int clearPixelFormatsCalls = 0;
  // Suite bookkeeping: outstanding acquisitions per "name/version", and the total count of acquisitions
  std::map<std::string, int> suiteRefs;
  int suiteAcquisitions = 0;
  int suiteReleaseErrors = 0;  // releases of suites not held
  // Time of the commands
  A_long currentTime = 0;
  A_long timeStep = 1;
  A_u_long timeScale = 24;
};

class Host;

// One command as sent to the effect, built from the host state.
struct Call {
  Host* host = nullptr;
  PF_InData in{};
  PF_OutData out{};
  std::vector<PF_ParamDef> paramDefs;
  std::vector<PF_ParamDef*> params;  // paramDefs' addresses, null-terminated
  PF_LayerDef output{};
};

class Host {
 public:
  Host(const Module& module, App app);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host record. Not locked: touch it only while no command is running on another thread.
  HostState& state() { return state_; }
  const HostState& state() const { return state_; }

  // PluginDataEntryFunction2 with the host's registration callback; the result is what the module returned.
  A_Err Register();

  // The commands the host shell answers. Each builds a Call from the state and records what came back.
  PF_Err About(std::string& text);  // text as written into return_msg ('\r' between lines)
  PF_Err GlobalSetup(Call* call = nullptr);
  PF_Err ParamsSetup(Call* call = nullptr);
  // Sends PF_Cmd_USER_CHANGED_PARAM for the parameter at index; values the effect flags PF_ChangeFlag_CHANGED_VALUE
  // are taken into the record and their indices listed in changed.
  PF_Err UserChangedParam(int index, std::vector<int>* changed = nullptr);

  // Any selector, with the blocks of call (from NewCall) and the given extra.
  Call NewCall();
  PF_Err Send(PF_Cmd cmd, Call& call, void* extra = nullptr);

  // Current parameter record (definitions and values), by position.
  ParamRecord& Param(int index) { return state_.params.at(static_cast<size_t>(index)); }
  // Suites acquired and not yet released.
  int OutstandingSuites() const;

  // Callback plumbing (static entry points find their host through effect_ref or the calling thread).
  A_Err OnRegister(const A_u_char* name, const A_u_char* matchName, const A_u_char* category,
                   const A_u_char* entryPoint, A_long kind, A_long apiVersion, A_long apiSubversion,
                   A_long reservedInfo, const A_u_char* supportUrl);
  PF_Err OnAddParam(Call& call, PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err OnCheckoutParam(Call& call, PF_ParamIndex index, PF_ParamDef* param);
  SPErr OnAcquireSuite(const char* name, int32 version, const void** suite);
  SPErr OnReleaseSuite(const char* name, int32 version);
  PF_Err OnClearPixelFormats();
  PF_Err OnAddPixelFormat(PrPixelFormat format);

 private:
  void ResetParams();

  Module module_;
  HostState state_;
  std::map<std::string, const void*> suites_;  // "name/version" -> suite table this host offers
  mutable std::mutex lock_;                    // guards state_ while commands run
};

}  // namespace brivana::hostemu
