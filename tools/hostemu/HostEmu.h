// A host for the effect module that plays the After Effects / Premiere Pro side of the effect API: the registration
// callback, the in/out data blocks, the parameter array, the suites the effect acquires and the utility callbacks,
// and the rendering of a clip: After Effects' smart pre-render and smart render with their layer check-outs,
// Premiere Pro's classic render with the input as parameter 0 and layers checked out at other times, several host
// threads rendering frames of one clip at once.
// Everything the host knows lives in one record (HostState); the SDK structures of each command are built from it
// in a Call, so several threads can send commands at once, each with its own Call. Faults can be injected (a missing
// suite, a failing add_param, a neighbour frame without pixels or of another size, a failing check-out) to drive
// the effect's error paths.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_PluginData.h"
#include "PrSDKAESupport.h"
#include "SPBasic.h"
#include "tools/hostemu/HostWorlds.h"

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
  // Layer check-outs (pre-render, smart render pixels, PF_CHECKOUT_PARAM of the input) of these frames:
  std::set<int64_t> failCheckoutAt;   // fail with checkoutError
  std::set<int64_t> noPixelsAt;       // succeed with a world that has no pixels
  std::set<int64_t> otherSizeAt;      // succeed with a world of half the width and height
  std::set<int64_t> shortRowsAt;      // succeed with a world whose rows are half as long as its width
  std::set<int64_t> unknownFormatAt;  // succeed with a world the format queries name VUYA
  std::set<int> failParamCheckout;    // PF_CHECKOUT_PARAM of these parameter indices fails
  PF_Err checkoutError = PF_Err_OUT_OF_MEMORY;
  bool failGetPixelFormat = false;  // the world suite's PF_GetPixelFormat answers an error
  bool failInstanceId = false;      // GetFilterInstanceID answers an error
  // Premiere Pro's utility suite without EffectWantsCheckedOutFramesToMatchRenderPixelFormat (an older host), or
  // with one that answers an error: checked-out frames then stay 8-bit ARGB.
  bool lacksMatchRenderFormat = false;
  bool refusesMatchRenderFormat = false;
};

// The input layer over time: the world of a frame by its index, or null where the clip has no frame. Called from
// every rendering thread; it must be safe to call at once.
using FrameSource = std::function<std::shared_ptr<World>(int64_t frame)>;

struct Clip {
  Layout layout = Layout::Argb8;
  int width = 0, height = 0;
  FrameSource frame;
};

// One check-out the effect asked for during a frame.
struct Checkout {
  enum Kind { PreRenderLayer, LayerPixels, Output, LayerParam, Param } kind = Param;
  A_long id = 0;       // checkout id, or the parameter index
  A_long time = 0;     // the time asked for (layers)
  int64_t frame = -1;  // the frame that time falls in (layers)
  PF_Err result = PF_Err_NONE;
  // Smart render: the rectangle asked for (pre-render), or the one the world handed out covers (pixels, output),
  // in layer pixels at the render's resolution.
  PF_LRect rect{};
};

// What rendering one frame came to.
struct FrameResult {
  PF_Err err = PF_Err_NONE;
  std::vector<Checkout> checkouts;  // in the order asked, pre-render first
  int leftCheckedOut = 0;           // layers, pixels and parameters the effect did not check in again
  int badCheckins = 0;              // check-ins of things not checked out
  PF_PreRenderOutput preRender{};   // what the smart pre-render declared
  int outstandingSuites = 0;        // suites this frame's commands acquired and did not release
  // Declared output rectangles that break the smart render rules: a result larger than the request, or outside
  // the declared largest result.
  int rectFaults = 0;
  // Layer check-outs (any kind) of frames other than the rendered one.
  int NeighbourCheckouts(int64_t frame) const;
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
  // Time of the commands: frame i renders at current_time i * timeStep. A time step of 0 is a still image.
  A_long currentTime = 0;
  A_long timeStep = 1;
  A_u_long timeScale = 24;
  // The clip the effect is applied to, and Premiere Pro's filter instance id of this effect instance (different
  // for every Host of the process).
  Clip clip;
  A_long filterInstanceId = 0;
  // How the host lays out the rows of every frame it hands to the effect (input, neighbours, output); the clip's
  // own frames are copied into that shape when it is not the default.
  RowShape rows;
  // After Effects' smart render of a part of the layer, and of previews. Layer pixels are the layer's own
  // coordinates, at the render's resolution. request: the part of the output asked for (unset: the whole layer).
  // originX/originY: where the clip frame's top left pixel lies in the layer, at full resolution (as when an effect
  // before this one grew the layer's buffer). downsampleX/Y: previews at 1/n resolution (1 full, 2 half, 3 a third,
  // 4 a quarter); every layer is handed at that resolution, and in_data tells the factors.
  std::optional<PF_LRect> request;
  int originX = 0, originY = 0;
  int downsampleX = 1, downsampleY = 1;
  // Frames whose pixels lie that much further right and down in the layer (full resolution), as under an effect
  // before this one that grows the layer by an animated amount.
  std::map<int64_t, std::pair<int, int>> originShiftAt;
  // Premiere Pro hands frames checked out with PF_CHECKOUT_PARAM as 8-bit ARGB, whatever the render's format,
  // until the effect calls EffectWantsCheckedOutFramesToMatchRenderPixelFormat; then in the render's format.
  bool checkoutsMatchRenderFormat = false;
  int matchRenderFormatCalls = 0;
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
  // Rendering: the frames this command holds, and what the effect checked out.
  std::shared_ptr<World> input, outputWorld;
  struct PreRendered {
    A_long time = 0;
    PF_LRect rect{};  // what the layer gives for the request, in layer pixels
  };
  std::map<A_long, PreRendered> preRendered;                        // by checkout id, from the smart pre-render
  std::map<A_long, std::shared_ptr<World>> pixelsHeld;              // smart render, by checkout id
  std::map<const PF_ParamDef*, std::shared_ptr<World>> layersHeld;  // PF_CHECKOUT_PARAM of the input
  int paramsHeld = 0;
  int badCheckins = 0;
  std::vector<Checkout> checkouts;
  // The layout of every frame handed out in this command, by its first pixel, for the pixel format queries.
  std::map<const void*, Layout> layouts;
  std::set<const void*> vuya;  // frames the format queries name in a format the effect cannot read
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

  // Renders frame `frame` of the clip into output (a world of the clip's layout) as the host does: After Effects
  // sends the smart pre-render and the smart render, Premiere Pro the classic render. Any thread may call it.
  FrameResult RenderFrame(int64_t frame, World& output);
  // Renders frames first .. first+count-1 on `threads` host threads the way Premiere Pro renders ahead: each thread
  // takes the next frame nobody has taken. deliver gets every frame in frame order (one call at a time, on one of
  // the rendering threads); rendering stops early when it returns false. Returns false when it stopped early.
  using Deliver = std::function<bool(int64_t frame, const World& output, const FrameResult& result)>;
  bool RenderClip(int64_t first, int64_t count, int threads, const Deliver& deliver);
  // The same, each output frame handed over: nothing of the host touches it again, so the caller may keep it.
  using HandOver = std::function<bool(int64_t frame, std::shared_ptr<World> output, const FrameResult& result)>;
  bool RenderClipHandingOver(int64_t first, int64_t count, int threads, const HandOver& deliver);

  // The size of the frames the host renders (the clip's, at the preview resolution); RenderFrame's output is a
  // frame of that size, pixel (x, y) at layer pixel (x, y) of the clip frame's place in the layer.
  void RenderedSize(int& width, int& height) const;

  // The frame index a time falls in (the time step's multiples start frames; a still image has only frame 0).
  int64_t FrameAt(A_long time) const;

  // Current parameter record (definitions and values), by position.
  ParamRecord& Param(int index) { return state_.params.at(static_cast<size_t>(index)); }
  // Suites acquired and not yet released.
  int OutstandingSuites() const;

  // Callback plumbing (static entry points find their host through effect_ref or the calling thread).
  A_Err OnRegister(const A_u_char* name, const A_u_char* matchName, const A_u_char* category,
                   const A_u_char* entryPoint, A_long kind, A_long apiVersion, A_long apiSubversion,
                   A_long reservedInfo, const A_u_char* supportUrl);
  PF_Err OnAddParam(Call& call, PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err OnCheckoutParam(Call& call, PF_ParamIndex index, A_long time, A_long timeStep, A_u_long timeScale,
                         PF_ParamDef* param);
  PF_Err OnCheckinParam(Call& call, PF_ParamDef* param);
  PF_Err OnCheckoutLayer(Call& call, PF_ParamIndex index, A_long checkoutId, const PF_RenderRequest* request,
                         A_long time, PF_CheckoutResult* result);
  PF_Err OnCheckoutLayerPixels(Call& call, A_long checkoutId, PF_EffectWorld** pixels);
  PF_Err OnCheckinLayerPixels(Call& call, A_long checkoutId);
  PF_Err OnCheckoutOutput(Call& call, PF_EffectWorld** output);
  PF_Err OnGetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format);
  PF_Err OnGetPremiereFormat(const PF_EffectWorld* world, PrPixelFormat* format);
  PF_Err OnGetFilterInstanceId(Call& call, A_long* id);
  PF_Err OnMatchRenderFormat();
  SPErr OnAcquireSuite(const char* name, int32 version, const void** suite);
  SPErr OnReleaseSuite(const char* name, int32 version);
  PF_Err OnClearPixelFormats();
  PF_Err OnAddPixelFormat(PrPixelFormat format);

  // A layer as the host gives it out at a time, faults applied; result is the error to answer.
  std::shared_ptr<World> LayerAt(A_long time, int64_t& frame, PF_Err& result);
  // A frame as the host hands it to the effect in a command: in the host's row shape, 8-bit ARGB for a Premiere
  // Pro check-out the effect has not asked to match the render format; its layout noted in the call.
  std::shared_ptr<World> HandOut(Call& call, std::shared_ptr<World> world, bool premiereCheckout);
  // Where a layer frame (full resolution) lies in the layer at the render's resolution.
  PF_LRect LayerBounds(const World* layer, int64_t frame) const;
  // The part of a layer frame (as LayerAt gives it) a smart render check-out covers: at the render's resolution,
  // rect in layer pixels. Always a world of its own, never the clip's frame itself; frames without pixels or with
  // rows too short for their width come back as they are.
  std::shared_ptr<World> PreRenderedPart(const std::shared_ptr<World>& layer, const PF_LRect& rect, int64_t frame);
  // Notes a frame the format queries then name in a format the effect cannot read, when faults ask for it.
  void NameUnknown(Call& call, const std::shared_ptr<World>& world, int64_t frame);

 private:
  void ResetParams();
  FrameResult SmartRender(int64_t frame, World& output);
  FrameResult ClassicRender(int64_t frame, World& output);

  Module module_;
  HostState state_;
  std::map<std::string, const void*> suites_;  // "name/version" -> suite table this host offers
  mutable std::mutex lock_;                    // guards state_ while commands run
};

}  // namespace brivana::hostemu
