#include "tools/hostemu/HostEmu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "AE_EffectSuites.h"
#include "plugin/platform/Platform.h"

namespace brivana::hostemu {

namespace {

// The host whose command (or registration) is running on this thread: suite calls carry no effect_ref.
thread_local Host* tCurrentHost = nullptr;
// The command running on this thread: the pixel format queries carry no effect_ref either.
thread_local Call* tCurrentCall = nullptr;

class CurrentHostScope {
 public:
  explicit CurrentHostScope(Host* host) : previous_(tCurrentHost) { tCurrentHost = host; }
  ~CurrentHostScope() { tCurrentHost = previous_; }

 private:
  Host* previous_;
};

Call* CallOf(PF_ProgPtr effect_ref) { return reinterpret_cast<Call*>(effect_ref); }

std::string SuiteKey(const char* name, int32 version) {
  return std::string(name ? name : "") + "/" + std::to_string(version);
}

// ---- Registration -----------------------------------------------------------------------------------------------

A_Err RegisterCallback(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* matchName,
                       const A_u_char* category, const A_u_char* entryPoint, A_long kind, A_long apiVersion,
                       A_long apiSubversion, A_long reservedInfo, const A_u_char* supportUrl) {
  Host* host = reinterpret_cast<Host*>(inPtr);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  return host->OnRegister(name, matchName, category, entryPoint, kind, apiVersion, apiSubversion, reservedInfo,
                          supportUrl);
}

// ---- SP basic suite ---------------------------------------------------------------------------------------------

SPErr AcquireSuite(const char* name, int32 version, const void** suite) {
  if (suite) *suite = nullptr;
  if (!tCurrentHost || !suite) return kSPSuiteNotFoundError;
  return tCurrentHost->OnAcquireSuite(name, version, suite);
}

SPErr ReleaseSuite(const char* name, int32 version) {
  if (!tCurrentHost) return kSPSuiteNotFoundError;
  return tCurrentHost->OnReleaseSuite(name, version);
}

SPBoolean IsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

SPErr AllocateBlock(size_t size, void** block) {
  if (!block) return kSPUnimplementedError;
  *block = std::malloc(size ? size : 1);
  return *block ? kSPNoError : kSPUnimplementedError;
}

SPErr FreeBlock(void* block) {
  std::free(block);
  return kSPNoError;
}

SPErr ReallocateBlock(void* block, size_t newSize, void** newBlock) {
  if (!newBlock) return kSPUnimplementedError;
  void* p = std::realloc(block, newSize ? newSize : 1);
  if (!p) return kSPUnimplementedError;
  *newBlock = p;
  return kSPNoError;
}

SPErr Undefined() { return kSPUnimplementedError; }

SPBasicSuite* BasicSuite() {
  static SPBasicSuite suite = {AcquireSuite, ReleaseSuite,    IsEqual,  AllocateBlock,
                               FreeBlock,    ReallocateBlock, Undefined};
  return &suite;
}

// ---- "PF Pixel Format Suite" version 1 (Premiere Pro) -----------------------------------------------------------

PF_Err AddSupportedPixelFormat(PF_ProgPtr effect_ref, PrPixelFormat format) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnAddPixelFormat(format) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err ClearSupportedPixelFormats(PF_ProgPtr effect_ref) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnClearPixelFormats() : PF_Err_BAD_CALLBACK_PARAM;
}

PF_PixelFormatSuite1* PixelFormatSuite() {
  static PF_PixelFormatSuite1 suite = [] {
    PF_PixelFormatSuite1 s{};
    s.AddSupportedPixelFormat = AddSupportedPixelFormat;
    s.ClearSupportedPixelFormats = ClearSupportedPixelFormats;
    s.NewWorldOfPixelFormat = [](PF_ProgPtr, A_u_long, A_u_long, PF_NewWorldFlags, PrPixelFormat,
                                 PF_EffectWorld*) -> PF_Err { return PF_Err_INVALID_CALLBACK; };
    s.DisposeWorld = [](PF_ProgPtr, PF_EffectWorld*) -> PF_Err { return PF_Err_INVALID_CALLBACK; };
    s.GetPixelFormat = [](PF_EffectWorld* world, PrPixelFormat* format) -> PF_Err {
      return tCurrentHost ? tCurrentHost->OnGetPremiereFormat(world, format) : PF_Err_BAD_CALLBACK_PARAM;
    };
    s.GetBlackForPixelFormat = [](PrPixelFormat, void*) -> PF_Err { return PF_Err_INVALID_CALLBACK; };
    s.GetWhiteForPixelFormat = [](PrPixelFormat, void*) -> PF_Err { return PF_Err_INVALID_CALLBACK; };
    s.ConvertColorToPixelFormattedData = [](PrPixelFormat, float, float, float, float, void*) -> PF_Err {
      return PF_Err_INVALID_CALLBACK;
    };
    return s;
  }();
  return &suite;
}

// ---- "PF World Suite" version 2 ----------------------------------------------------------------------------------

PF_WorldSuite2* WorldSuite() {
  static PF_WorldSuite2 suite = [] {
    PF_WorldSuite2 s{};
    s.PF_NewWorld = [](PF_ProgPtr, A_long, A_long, PF_Boolean, PF_PixelFormat, PF_EffectWorld*) -> PF_Err {
      return PF_Err_INVALID_CALLBACK;
    };
    s.PF_DisposeWorld = [](PF_ProgPtr, PF_EffectWorld*) -> PF_Err { return PF_Err_INVALID_CALLBACK; };
    s.PF_GetPixelFormat = [](const PF_EffectWorld* world, PF_PixelFormat* format) -> PF_Err {
      return tCurrentHost ? tCurrentHost->OnGetPixelFormat(world, format) : PF_Err_BAD_CALLBACK_PARAM;
    };
    return s;
  }();
  return &suite;
}

// ---- "PF Utility Suite" version 4 (Premiere Pro) ----------------------------------------------------------------

// withMatch false: a host older than the call that lets checked-out frames match the render's format.
PF_UtilitySuite4* UtilitySuite(bool withMatch) {
  static PF_UtilitySuite4 suites[2] = {};
  static const bool made = [] {
    for (int i = 0; i < 2; ++i) {
      suites[i].GetFilterInstanceID = [](PF_ProgPtr effect_ref, A_long* id) -> PF_Err {
        Call* call = CallOf(effect_ref);
        return call && call->host ? call->host->OnGetFilterInstanceId(*call, id) : PF_Err_BAD_CALLBACK_PARAM;
      };
    }
    suites[1].EffectWantsCheckedOutFramesToMatchRenderPixelFormat = [](PF_ProgPtr effect_ref) -> PF_Err {
      Call* call = CallOf(effect_ref);
      return call && call->host ? call->host->OnMatchRenderFormat() : PF_Err_BAD_CALLBACK_PARAM;
    };
    return true;
  }();
  (void)made;
  return &suites[withMatch ? 1 : 0];
}

// ---- Smart pre-render and smart render callbacks ----------------------------------------------------------------

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkoutId, const PF_RenderRequest* request,
                     A_long time, A_long, A_u_long, PF_CheckoutResult* result) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnCheckoutLayer(*call, index, checkoutId, request, time, result)
                            : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err GuidMixIn(PF_ProgPtr, A_u_long, const void*) { return PF_Err_NONE; }

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkoutId, PF_EffectWorld** pixels) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnCheckoutLayerPixels(*call, checkoutId, pixels) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long checkoutId) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnCheckinLayerPixels(*call, checkoutId) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnCheckoutOutput(*call, output) : PF_Err_BAD_CALLBACK_PARAM;
}

// Each effect instance gets an id of its own, as Premiere Pro gives them.
std::atomic<A_long> gNextInstanceId{1001};

// ---- Interaction callbacks --------------------------------------------------------------------------------------

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnAddParam(*call, index, def) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long time, A_long timeStep, A_u_long timeScale,
                     PF_ParamDef* param) {
  Call* call = CallOf(effect_ref);
  return call && call->host ? call->host->OnCheckoutParam(*call, index, time, timeStep, timeScale, param)
                            : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  Call* call = CallOf(effect_ref);
  return call && call->host && param ? call->host->OnCheckinParam(*call, param) : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err Abort(PF_ProgPtr) { return PF_Err_NONE; }
PF_Err Progress(PF_ProgPtr, A_long, A_long) { return PF_Err_NONE; }

// ---- Utility callbacks ------------------------------------------------------------------------------------------

// Hosts give no buffer size; effects use this for return_msg, the largest string in the blocks.
int HostSprintf(A_char* dst, const A_char* format, ...) {
  if (!dst || !format) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(dst, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  return n;
}

A_char* HostStrcpy(A_char* dst, const A_char* src) { return std::strcpy(dst, src); }

PF_UtilCallbacks* UtilCallbacks() {
  static PF_UtilCallbacks utils = [] {
    PF_UtilCallbacks u{};
    u.ansi.atan = [](A_FpLong x) { return std::atan(x); };
    u.ansi.atan2 = [](A_FpLong y, A_FpLong x) { return std::atan2(y, x); };
    u.ansi.ceil = [](A_FpLong x) { return std::ceil(x); };
    u.ansi.cos = [](A_FpLong x) { return std::cos(x); };
    u.ansi.exp = [](A_FpLong x) { return std::exp(x); };
    u.ansi.fabs = [](A_FpLong x) { return std::fabs(x); };
    u.ansi.floor = [](A_FpLong x) { return std::floor(x); };
    u.ansi.fmod = [](A_FpLong x, A_FpLong y) { return std::fmod(x, y); };
    u.ansi.hypot = [](A_FpLong x, A_FpLong y) { return std::hypot(x, y); };
    u.ansi.log = [](A_FpLong x) { return std::log(x); };
    u.ansi.log10 = [](A_FpLong x) { return std::log10(x); };
    u.ansi.pow = [](A_FpLong x, A_FpLong y) { return std::pow(x, y); };
    u.ansi.sin = [](A_FpLong x) { return std::sin(x); };
    u.ansi.sqrt = [](A_FpLong x) { return std::sqrt(x); };
    u.ansi.tan = [](A_FpLong x) { return std::tan(x); };
    u.ansi.sprintf = HostSprintf;
    u.ansi.strcpy = HostStrcpy;
    u.ansi.asin = [](A_FpLong x) { return std::asin(x); };
    u.ansi.acos = [](A_FpLong x) { return std::acos(x); };
    return u;
  }();
  return &utils;
}

// The definition as the effect sees it in a command: the record's definition with its strings pointing into the
// record, change flags cleared.
PF_ParamDef DefForCall(const ParamRecord& record) {
  PF_ParamDef def = record.def;
  def.uu.change_flags = PF_ChangeFlag_NONE;
  if (def.param_type == PF_Param_POPUP) def.u.pd.u.namesptr = record.text.c_str();
  if (def.param_type == PF_Param_CHECKBOX) def.u.bd.u.nameptr = record.text.c_str();
  return def;
}

}  // namespace

std::string DefaultModulePath() { return platform::JoinPath(platform::ModuleFolder(), BRIVANA_MODULE_FILE_NAME); }

bool LoadModule(const std::string& path, Module& module, std::string& error) {
  module = Module{};
  if (!platform::FileExists(path)) {
    error = "no effect module at " + path;
    return false;
  }
  void* library = platform::LoadLibraryFile(path);
  if (!library) {
    error = "cannot load the effect module " + path;
    return false;
  }
  void* registration = platform::FindSymbol(library, "PluginDataEntryFunction2");
  void* effectMain = platform::FindSymbol(library, "EffectMain");
  if (!registration || !effectMain) {
    error = "the effect module " + path + " lacks PluginDataEntryFunction2 or EffectMain";
    return false;
  }
  module.path = path;
  module.registration = reinterpret_cast<PluginDataEntryFunction2Ptr>(registration);
  module.effectMain = reinterpret_cast<PF_FilterProc>(effectMain);
  return true;
}

Host::Host(const Module& module, App app) : module_(module) {
  state_.app = app;
  state_.filterInstanceId = gNextInstanceId++;
  suites_[SuiteKey(kPFWorldSuite, kPFWorldSuiteVersion2)] = WorldSuite();
  if (app == App::PremierePro) {
    suites_[SuiteKey(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1)] = PixelFormatSuite();
    suites_[SuiteKey(kPFUtilitySuite, kPFUtilitySuiteVersion4)] = UtilitySuite(true);
  }
  ResetParams();
}

void Host::ResetParams() {
  state_.params.clear();
  ParamRecord input;
  input.def.param_type = PF_Param_LAYER;
  state_.params.push_back(input);
  state_.numParams = 0;
  state_.addParamCalls = 0;
}

A_Err Host::Register() {
  if (!module_.registration) return PF_Err_INVALID_CALLBACK;
  CurrentHostScope scope(this);
  return module_.registration(reinterpret_cast<PF_PluginDataPtr>(this), RegisterCallback, BasicSuite(),
                              state_.app == App::PremierePro ? "Premiere Pro" : "After Effects", "25.0");
}

A_Err Host::OnRegister(const A_u_char* name, const A_u_char* matchName, const A_u_char* category,
                       const A_u_char* entryPoint, A_long kind, A_long apiVersion, A_long apiSubversion,
                       A_long reservedInfo, const A_u_char* supportUrl) {
  auto text = [](const A_u_char* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); };
  std::lock_guard<std::mutex> guard(lock_);
  Registration& r = state_.registration;
  ++r.calls;
  r.name = text(name);
  r.matchName = text(matchName);
  r.category = text(category);
  r.entryPoint = text(entryPoint);
  r.supportUrl = text(supportUrl);
  r.kind = kind;
  r.apiVersion = apiVersion;
  r.apiSubversion = apiSubversion;
  r.reservedInfo = reservedInfo;
  return A_Err_NONE;
}

Call Host::NewCall() {
  std::lock_guard<std::mutex> guard(lock_);
  Call call;
  call.host = this;
  PF_InData& in = call.in;
  in.inter.checkout_param = CheckoutParam;
  in.inter.checkin_param = CheckinParam;
  in.inter.add_param = AddParam;
  in.inter.abort = Abort;
  in.inter.progress = Progress;
  in.utils = UtilCallbacks();
  in.quality = PF_Quality_HI;
  in.version.major = PF_AE_PLUG_IN_VERSION;
  in.version.minor = PF_AE_PLUG_IN_SUBVERS;
  in.appl_id = state_.app == App::PremierePro ? kApplIdPremierePro : kApplIdAfterEffects;
  in.num_params = static_cast<A_long>(state_.params.size());
  in.current_time = state_.currentTime;
  in.time_step = state_.timeStep;
  in.local_time_step = state_.timeStep;
  in.time_scale = state_.timeScale;
  // Layer sizes at full resolution, whatever the preview's; the factors tell the effect the preview's scale.
  in.width = state_.clip.width;
  in.height = state_.clip.height;
  in.downsample_x = {1, static_cast<A_u_long>(std::max(1, state_.downsampleX))};
  in.downsample_y = {1, static_cast<A_u_long>(std::max(1, state_.downsampleY))};
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = BasicSuite();
  call.paramDefs.reserve(state_.params.size());
  for (const ParamRecord& record : state_.params) call.paramDefs.push_back(DefForCall(record));
  return call;
}

PF_Err Host::Send(PF_Cmd cmd, Call& call, void* extra) {
  if (!module_.effectMain) return PF_Err_INVALID_CALLBACK;
  call.host = this;
  call.in.effect_ref = reinterpret_cast<PF_ProgPtr>(&call);
  call.params.clear();
  for (PF_ParamDef& def : call.paramDefs) call.params.push_back(&def);
  call.params.push_back(nullptr);
  CurrentHostScope scope(this);
  Call* const previousCall = tCurrentCall;
  tCurrentCall = &call;
  struct Restore {
    Call* previous;
    ~Restore() { tCurrentCall = previous; }
  } restore{previousCall};
  return module_.effectMain(cmd, &call.in, &call.out, call.params.data(), &call.output, extra);
}

PF_Err Host::About(std::string& text) {
  Call call = NewCall();
  const PF_Err err = Send(PF_Cmd_ABOUT, call);
  call.out.return_msg[PF_MAX_EFFECT_MSG_LEN] = '\0';
  text = call.out.return_msg;
  return err;
}

PF_Err Host::GlobalSetup(Call* result) {
  Call call = NewCall();
  const PF_Err err = Send(PF_Cmd_GLOBAL_SETUP, call);
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_.myVersion = call.out.my_version;
    state_.outFlags = call.out.out_flags;
    state_.outFlags2 = call.out.out_flags2;
  }
  if (result) *result = call;
  return err;
}

PF_Err Host::ParamsSetup(Call* result) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ResetParams();
  }
  Call call = NewCall();
  call.in.num_params = 1;
  call.out.num_params = 1;
  const PF_Err err = Send(PF_Cmd_PARAMS_SETUP, call);
  {
    std::lock_guard<std::mutex> guard(lock_);
    state_.numParams = call.out.num_params;
  }
  if (result) *result = call;
  return err;
}

PF_Err Host::UserChangedParam(int index, std::vector<int>* changed) {
  if (changed) changed->clear();
  Call call = NewCall();
  PF_UserChangedParamExtra extra{};
  extra.param_index = index;
  const PF_Err err = Send(PF_Cmd_USER_CHANGED_PARAM, call, &extra);
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < call.paramDefs.size() && i < state_.params.size(); ++i) {
    const PF_ParamDef& def = call.paramDefs[i];
    if (!(def.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)) continue;
    // The host takes the new value; the definition's own strings stay the host's.
    ParamRecord& record = state_.params[i];
    const A_long diskId = record.def.uu.id;
    record.def.u = def.u;
    record.def.uu.id = diskId;
    if (def.param_type == PF_Param_POPUP) record.def.u.pd.u.namesptr = nullptr;
    if (def.param_type == PF_Param_CHECKBOX) record.def.u.bd.u.nameptr = nullptr;
    if (changed) changed->push_back(static_cast<int>(i));
  }
  return err;
}

PF_Err Host::OnAddParam(Call&, PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard<std::mutex> guard(lock_);
  const int count = state_.addParamCalls++;
  if (count == state_.faults.failAddParamAt) return state_.faults.addParamError;
  if (!def) return PF_Err_BAD_CALLBACK_PARAM;
  if (index != -1) return PF_Err_INVALID_INDEX;  // parameters can only be added at the end
  ParamRecord record;
  record.def = *def;
  if (def->param_type == PF_Param_POPUP) {
    record.text = def->u.pd.u.namesptr ? def->u.pd.u.namesptr : "";
    record.def.u.pd.u.namesptr = nullptr;
  } else if (def->param_type == PF_Param_CHECKBOX) {
    record.text = def->u.bd.u.nameptr ? def->u.bd.u.nameptr : "";
    record.def.u.bd.u.nameptr = nullptr;
  }
  record.def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
  state_.params.push_back(std::move(record));
  return PF_Err_NONE;
}

PF_Err Host::OnCheckoutParam(Call& call, PF_ParamIndex index, A_long time, A_long, A_u_long, PF_ParamDef* param) {
  if (!param) return PF_Err_BAD_CALLBACK_PARAM;
  Checkout record;
  record.kind = index == 0 ? Checkout::LayerParam : Checkout::Param;
  record.id = index;
  record.time = time;
  std::shared_ptr<World> layer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || static_cast<size_t>(index) >= state_.params.size()) {
      record.result = PF_Err_INVALID_INDEX;
    } else if (state_.faults.failParamCheckout.count(index)) {
      record.result = state_.faults.checkoutError;
    } else {
      // Control values do not vary over time in this host.
      *param = DefForCall(state_.params[static_cast<size_t>(index)]);
    }
  }
  if (record.result == PF_Err_NONE && index == 0) {
    layer = LayerAt(time, record.frame, record.result);
    if (record.result == PF_Err_NONE) {
      layer = HandOut(call, layer, state_.app == App::PremierePro);
      param->u.ld = layer ? layer->world : PF_LayerDef{};
      NameUnknown(call, layer, record.frame);
    }
  }
  if (record.result == PF_Err_NONE) {
    if (index == 0) {
      call.layersHeld[param] = layer;
    } else {
      ++call.paramsHeld;
    }
  }
  call.checkouts.push_back(record);
  return record.result;
}

PF_Err Host::OnCheckinParam(Call& call, PF_ParamDef* param) {
  auto it = call.layersHeld.find(param);
  if (it != call.layersHeld.end()) {
    call.layersHeld.erase(it);
    return PF_Err_NONE;
  }
  if (call.paramsHeld > 0) {
    --call.paramsHeld;
    return PF_Err_NONE;
  }
  ++call.badCheckins;
  return PF_Err_BAD_CALLBACK_PARAM;
}

int64_t Host::FrameAt(A_long time) const {
  const int64_t step = std::llabs(static_cast<int64_t>(state_.timeStep));
  if (step == 0) return 0;
  const int64_t t = time;
  return t >= 0 ? t / step : -((-t + step - 1) / step);
}

std::shared_ptr<World> Host::LayerAt(A_long time, int64_t& frame, PF_Err& result) {
  frame = FrameAt(time);
  result = PF_Err_NONE;
  Faults faults;
  Clip clip;
  {
    std::lock_guard<std::mutex> guard(lock_);
    faults = state_.faults;
    clip = state_.clip;
  }
  if (faults.failCheckoutAt.count(frame)) {
    result = faults.checkoutError;
    return nullptr;
  }
  if (faults.otherSizeAt.count(frame)) return NewWorld(clip.layout, clip.width / 2, clip.height / 2);
  if (faults.shortRowsAt.count(frame)) {
    auto shortRows = NewWorld(clip.layout, clip.width / 2, clip.height);
    shortRows->world.width = clip.width;
    return shortRows;
  }
  std::shared_ptr<World> world = clip.frame ? clip.frame(frame) : nullptr;
  if (!world || faults.noPixelsAt.count(frame)) {
    // Beyond the clip's ends, or a frame the host could not produce: a world with no pixels.
    auto empty = std::make_shared<World>();
    empty->layout = clip.layout;
    empty->world.width = world ? world->world.width : 0;
    empty->world.height = world ? world->world.height : 0;
    return empty;
  }
  return world;
}

namespace {

// Division rounding down, for layer positions left of or above the layer's origin.
int FloorDiv(int a, int n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }

bool EmptyRect(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

bool Within(const PF_LRect& inner, const PF_LRect& outer) {
  return EmptyRect(inner) || (inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
                              inner.bottom <= outer.bottom);
}

}  // namespace

void Host::RenderedSize(int& width, int& height) const {
  std::lock_guard<std::mutex> guard(lock_);
  const int nx = std::max(1, state_.downsampleX), ny = std::max(1, state_.downsampleY);
  width = (state_.clip.width + nx - 1) / nx;
  height = (state_.clip.height + ny - 1) / ny;
}

PF_LRect Host::LayerBounds(const World* layer, int64_t frame) const {
  int nx, ny, ox, oy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    nx = std::max(1, state_.downsampleX), ny = std::max(1, state_.downsampleY);
    ox = state_.originX, oy = state_.originY;
    auto shift = state_.originShiftAt.find(frame);
    if (shift != state_.originShiftAt.end()) ox += shift->second.first, oy += shift->second.second;
  }
  const A_long w = layer ? (layer->world.width + nx - 1) / nx : 0, h = layer ? (layer->world.height + ny - 1) / ny : 0;
  const A_long left = FloorDiv(ox, nx), top = FloorDiv(oy, ny);
  return {left, top, left + w, top + h};
}

std::shared_ptr<World> Host::PreRenderedPart(const std::shared_ptr<World>& layer, const PF_LRect& rect, int64_t frame) {
  bool shortRows;
  int nx, ny;
  {
    std::lock_guard<std::mutex> guard(lock_);
    shortRows = state_.faults.shortRowsAt.count(frame) > 0;
    nx = std::max(1, state_.downsampleX), ny = std::max(1, state_.downsampleY);
  }
  if (!layer || !layer->world.data || shortRows) return layer;
  if (EmptyRect(rect)) {
    auto none = std::make_shared<World>();
    none->layout = layer->layout;
    return none;
  }
  const PF_LRect bounds = LayerBounds(layer.get(), frame);
  std::shared_ptr<const World> scaled = nx > 1 || ny > 1 ? DownsampleWorld(*layer, nx, ny) : layer;
  return PartOfWorld(scaled, rect.left - bounds.left, rect.top - bounds.top, rect.right - rect.left,
                     rect.bottom - rect.top);
}

PF_Err Host::OnCheckoutLayer(Call& call, PF_ParamIndex index, A_long checkoutId, const PF_RenderRequest* request,
                             A_long time, PF_CheckoutResult* result) {
  Checkout record;
  record.kind = Checkout::PreRenderLayer;
  record.id = checkoutId;
  record.time = time;
  if (index != 0 || !request || !result) {
    record.result = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    record.rect = request->rect;
    const std::shared_ptr<World> layer = LayerAt(time, record.frame, record.result);
    if (record.result == PF_Err_NONE) {
      // The layer gives what it has of the request: its pixels' place in the layer is the largest result.
      const PF_LRect bounds = LayerBounds(layer.get(), record.frame);
      *result = PF_CheckoutResult{};
      result->max_result_rect = bounds;
      result->result_rect = {std::max(bounds.left, request->rect.left), std::max(bounds.top, request->rect.top),
                             std::min(bounds.right, request->rect.right),
                             std::min(bounds.bottom, request->rect.bottom)};
      if (result->result_rect.left >= result->result_rect.right ||
          result->result_rect.top >= result->result_rect.bottom) {
        result->result_rect = {0, 0, 0, 0};
      }
      call.preRendered[checkoutId] = {time, result->result_rect};
      result->par = {1, 1};
      // The layer's own size, disregarding the preview's resolution.
      result->ref_width = layer ? layer->world.width : 0;
      result->ref_height = layer ? layer->world.height : 0;
    }
  }
  call.checkouts.push_back(record);
  return record.result;
}

PF_Err Host::OnCheckoutLayerPixels(Call& call, A_long checkoutId, PF_EffectWorld** pixels) {
  Checkout record;
  record.kind = Checkout::LayerPixels;
  record.id = checkoutId;
  if (!pixels) return PF_Err_BAD_CALLBACK_PARAM;
  *pixels = nullptr;
  auto pre = call.preRendered.find(checkoutId);
  if (pre == call.preRendered.end()) {
    // After Effects gives pixels only for what the pre-render checked out.
    record.result = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    record.time = pre->second.time;
    record.rect = pre->second.rect;
    std::shared_ptr<World> layer = LayerAt(pre->second.time, record.frame, record.result);
    if (record.result == PF_Err_NONE) {
      layer = PreRenderedPart(layer, pre->second.rect, record.frame);
      layer = HandOut(call, layer, false);
      if (layer) {
        layer->world.origin_x = pre->second.rect.left;
        layer->world.origin_y = pre->second.rect.top;
      }
      NameUnknown(call, layer, record.frame);
      call.pixelsHeld[checkoutId] = layer;
      *pixels = layer && (layer->world.data || layer->world.width > 0) ? &layer->world : nullptr;
    }
  }
  call.checkouts.push_back(record);
  return record.result;
}

PF_Err Host::OnCheckinLayerPixels(Call& call, A_long checkoutId) {
  if (call.pixelsHeld.erase(checkoutId)) return PF_Err_NONE;
  ++call.badCheckins;
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err Host::OnCheckoutOutput(Call& call, PF_EffectWorld** output) {
  if (!output) return PF_Err_BAD_CALLBACK_PARAM;
  Checkout record;
  record.kind = Checkout::Output;
  if (call.outputWorld) {
    const PF_EffectWorld& w = call.outputWorld->world;
    record.rect = {w.origin_x, w.origin_y, w.origin_x + w.width, w.origin_y + w.height};
  }
  *output = call.outputWorld ? &call.outputWorld->world : nullptr;
  call.checkouts.push_back(record);
  return PF_Err_NONE;
}

namespace {

// The layout of a frame this command handed out, found by its pixels (the effect may ask about its own copy of
// the frame's record); the clip's layout for any other.
bool NamedUnknown(const PF_EffectWorld* world) {
  return tCurrentCall && world->data && tCurrentCall->vuya.count(world->data) > 0;
}

Layout LayoutOf(const PF_EffectWorld* world, Layout clipLayout) {
  if (tCurrentCall && world->data) {
    auto it = tCurrentCall->layouts.find(world->data);
    if (it != tCurrentCall->layouts.end()) return it->second;
  }
  return clipLayout;
}

}  // namespace

PF_Err Host::OnGetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(lock_);
  if (state_.faults.failGetPixelFormat) return PF_Err_BAD_CALLBACK_PARAM;
  *format = NamedUnknown(world) ? PF_PixelFormat(PF_PixelFormat_VUYA32)
                                : WorldSuiteFormat(LayoutOf(world, state_.clip.layout));
  return PF_Err_NONE;
}

PF_Err Host::OnGetPremiereFormat(const PF_EffectWorld* world, PrPixelFormat* format) {
  if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(lock_);
  *format = NamedUnknown(world) ? PrPixelFormat_VUYA_4444_8u : PremiereFormat(LayoutOf(world, state_.clip.layout));
  return PF_Err_NONE;
}

PF_Err Host::OnMatchRenderFormat() {
  std::lock_guard<std::mutex> guard(lock_);
  ++state_.matchRenderFormatCalls;
  if (state_.faults.refusesMatchRenderFormat) return PF_Err_INVALID_CALLBACK;
  state_.checkoutsMatchRenderFormat = true;
  return PF_Err_NONE;
}

void Host::NameUnknown(Call& call, const std::shared_ptr<World>& world, int64_t frame) {
  bool unknown;
  {
    std::lock_guard<std::mutex> guard(lock_);
    unknown = state_.faults.unknownFormatAt.count(frame) > 0;
  }
  if (unknown && world && world->world.data) call.vuya.insert(world->world.data);
}

std::shared_ptr<World> Host::HandOut(Call& call, std::shared_ptr<World> world, bool premiereCheckout) {
  if (!world) return world;
  RowShape rows;
  bool toArgb8;
  {
    std::lock_guard<std::mutex> guard(lock_);
    rows = state_.rows;
    toArgb8 = premiereCheckout && !state_.checkoutsMatchRenderFormat;
  }
  const Layout layout = toArgb8 ? Layout::Argb8 : world->layout;
  // Premiere Pro's converted frames are packed rows of exactly the frame's width.
  if (toArgb8) rows.padding = 0;
  if (layout != world->layout || rows.padding != 0 || rows.bottomUp) world = ConvertWorld(*world, layout, rows);
  if (world->world.data) call.layouts[world->world.data] = world->layout;
  return world;
}

PF_Err Host::OnGetFilterInstanceId(Call&, A_long* id) {
  if (!id) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(lock_);
  if (state_.faults.failInstanceId) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  *id = state_.filterInstanceId;
  return PF_Err_NONE;
}

// ---- Rendering ------------------------------------------------------------------------------------------------

int FrameResult::NeighbourCheckouts(int64_t frame) const {
  int n = 0;
  for (const Checkout& c : checkouts) {
    if ((c.kind == Checkout::PreRenderLayer || c.kind == Checkout::LayerPixels || c.kind == Checkout::LayerParam) &&
        c.frame != frame) {
      ++n;
    }
  }
  return n;
}

namespace {

void Gather(const Call& call, FrameResult& r) {
  r.checkouts.insert(r.checkouts.end(), call.checkouts.begin(), call.checkouts.end());
  r.leftCheckedOut += static_cast<int>(call.pixelsHeld.size() + call.layersHeld.size()) + call.paramsHeld;
  r.badCheckins += call.badCheckins;
}

short BitDepth(Layout layout) {
  return layout == Layout::Argb16 ? 16 : (layout == Layout::Argb32f || layout == Layout::Bgra32f) ? 32 : 8;
}

}  // namespace

FrameResult Host::RenderFrame(int64_t frame, World& output) {
  return state_.app == App::PremierePro ? ClassicRender(frame, output) : SmartRender(frame, output);
}

FrameResult Host::SmartRender(int64_t frame, World& output) {
  FrameResult r;
  const A_long time = static_cast<A_long>(frame * state_.timeStep);
  // The whole layer where it lies, unless a part of it is asked for.
  int width, height;
  RenderedSize(width, height);
  const PF_LRect layer = {FloorDiv(state_.originX, std::max(1, state_.downsampleX)),
                          FloorDiv(state_.originY, std::max(1, state_.downsampleY)), 0, 0};
  PF_RenderRequest request{};
  request.rect =
      state_.request ? *state_.request : PF_LRect{layer.left, layer.top, layer.left + width, layer.top + height};
  request.channel_mask = PF_ChannelMask_ARGB;

  Call pre = NewCall();
  pre.in.current_time = time;
  PF_PreRenderInput preInput{};
  preInput.output_request = request;
  preInput.bitdepth = BitDepth(state_.clip.layout);
  PF_PreRenderOutput preOutput{};
  PF_PreRenderCallbacks preCallbacks{CheckoutLayer, GuidMixIn};
  PF_PreRenderExtra preExtra{&preInput, &preOutput, &preCallbacks};
  r.err = Send(PF_Cmd_SMART_PRE_RENDER, pre, &preExtra);
  r.preRender = preOutput;
  Gather(pre, r);
  if (r.err != PF_Err_NONE) return r;

  // The output world covers what the effect said it gives of the request; nothing given, nothing rendered.
  const PF_LRect given = preOutput.result_rect;
  if (!Within(given, request.rect) || !Within(given, preOutput.max_result_rect)) ++r.rectFaults;
  if (EmptyRect(given)) return r;

  Call call = NewCall();
  call.in.current_time = time;
  call.preRendered = pre.preRendered;
  // The whole layer asked for and given, in the default row shape: the effect writes straight into the caller's
  // frame, as After Effects hands its own buffer, with no frame-sized buffer made and copied for every render.
  // A part goes through a buffer of its own, whose guard page stands right behind the part.
  const bool whole = given.left == layer.left && given.top == layer.top && given.right == layer.left + width &&
                     given.bottom == layer.top + height && output.world.width == width &&
                     output.world.height == height && state_.rows.padding == 0 && !state_.rows.bottomUp;
  call.outputWorld =
      whole ? PartOfWorld(std::shared_ptr<const World>(std::shared_ptr<const World>(), &output), 0, 0, width, height)
            : NewWorld(output.layout, given.right - given.left, given.bottom - given.top, state_.rows);
  call.outputWorld->world.origin_x = given.left;
  call.outputWorld->world.origin_y = given.top;
  if (call.outputWorld->world.data) call.layouts[call.outputWorld->world.data] = output.layout;
  PF_SmartRenderInput input{};
  input.output_request = request;
  input.bitdepth = preInput.bitdepth;
  PF_SmartRenderCallbacks callbacks{CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};
  PF_SmartRenderExtra extra{&input, &callbacks};
  r.err = Send(PF_Cmd_SMART_RENDER, call, &extra);
  if (!whole) PasteWorld(*call.outputWorld, output, given.left - layer.left, given.top - layer.top);
  Gather(call, r);
  return r;
}

FrameResult Host::ClassicRender(int64_t frame, World& output) {
  FrameResult r;
  Call call = NewCall();
  call.in.current_time = static_cast<A_long>(frame * state_.timeStep);
  Clip clip;
  {
    std::lock_guard<std::mutex> guard(lock_);
    clip = state_.clip;
  }
  call.input = clip.frame ? clip.frame(frame) : nullptr;
  if (!call.input || !call.input->world.data) {
    r.err = PF_Err_BAD_CALLBACK_PARAM;  // a host renders only frames its clip has
    return r;
  }
  call.input = HandOut(call, call.input, false);
  call.paramDefs.at(0).u.ld = call.input->world;
  std::shared_ptr<World> shaped = HandOut(call, std::shared_ptr<World>(std::shared_ptr<World>(), &output), false);
  call.output = shaped->world;
  r.err = Send(PF_Cmd_RENDER, call);
  if (shaped.get() != &output) CopyPixels(*shaped, output);
  Gather(call, r);
  return r;
}

bool Host::RenderClip(int64_t first, int64_t count, int threads, const Deliver& deliver) {
  return RenderClipHandingOver(first, count, threads,
                               [&deliver](int64_t frame, std::shared_ptr<World> output, const FrameResult& result) {
    return deliver(frame, *output, result);
  });
}

bool Host::RenderClipHandingOver(int64_t first, int64_t count, int threads, const HandOver& deliver) {
  struct Done {
    std::shared_ptr<World> output;
    FrameResult result;
  };
  std::mutex lock;
  std::condition_variable delivered;
  std::map<int64_t, Done> pending;
  int64_t next = first, nextToDeliver = first;
  bool stop = false;
  std::exception_ptr failure;
  threads = std::max(1, threads);
  const int64_t end = first + std::max<int64_t>(count, 0);

  auto work = [&] {
    for (;;) {
      int64_t frame;
      {
        // Keep at most two frames per thread waiting for delivery behind a slow one.
        std::unique_lock<std::mutex> held(lock);
        delivered.wait(held, [&] { return stop || next - nextToDeliver < 2 * threads; });
        if (stop || next >= end) return;
        frame = next++;
      }
      Done done;
      try {
        Clip clip;
        {
          std::lock_guard<std::mutex> guard(lock_);
          clip = state_.clip;
        }
        int width, height;
        RenderedSize(width, height);
        done.output = NewWorld(clip.layout, width, height);
        done.result = RenderFrame(frame, *done.output);
      } catch (...) {
        std::lock_guard<std::mutex> held(lock);
        if (!failure) failure = std::current_exception();
        stop = true;
        delivered.notify_all();
        return;
      }
      std::lock_guard<std::mutex> held(lock);
      pending[frame] = std::move(done);
      while (!stop && !pending.empty() && pending.begin()->first == nextToDeliver) {
        Done& d = pending.begin()->second;
        try {
          if (!deliver(nextToDeliver, std::move(d.output), d.result)) stop = true;
        } catch (...) {
          if (!failure) failure = std::current_exception();
          stop = true;
        }
        pending.erase(pending.begin());
        ++nextToDeliver;
      }
      delivered.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return !stop;
}

SPErr Host::OnAcquireSuite(const char* name, int32 version, const void** suite) {
  std::lock_guard<std::mutex> guard(lock_);
  if (name && state_.faults.missingSuites.count(name)) return kSPSuiteNotFoundError;
  const std::string key = SuiteKey(name, version);
  auto it = suites_.find(key);
  if (it == suites_.end()) return kSPSuiteNotFoundError;
  ++state_.suiteRefs[key];
  ++state_.suiteAcquisitions;
  *suite = it->second;
  if (it->second == UtilitySuite(true) && state_.faults.lacksMatchRenderFormat) *suite = UtilitySuite(false);
  return kSPNoError;
}

SPErr Host::OnReleaseSuite(const char* name, int32 version) {
  std::lock_guard<std::mutex> guard(lock_);
  int& refs = state_.suiteRefs[SuiteKey(name, version)];
  if (refs <= 0) {
    ++state_.suiteReleaseErrors;
    return kSPSuiteNotFoundError;
  }
  --refs;
  return kSPNoError;
}

PF_Err Host::OnClearPixelFormats() {
  std::lock_guard<std::mutex> guard(lock_);
  state_.pixelFormats.clear();
  ++state_.clearPixelFormatsCalls;
  return PF_Err_NONE;
}

PF_Err Host::OnAddPixelFormat(PrPixelFormat format) {
  std::lock_guard<std::mutex> guard(lock_);
  state_.pixelFormats.push_back(format);
  return PF_Err_NONE;
}

int Host::OutstandingSuites() const {
  std::lock_guard<std::mutex> guard(lock_);
  int total = 0;
  for (const auto& [key, refs] : state_.suiteRefs) total += refs;
  return total;
}

}  // namespace brivana::hostemu
