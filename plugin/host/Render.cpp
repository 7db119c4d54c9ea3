#include "plugin/host/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "PrSDKAESupport.h"
#include "plugin/host/ControlValues.h"
#include "plugin/host/Controls.h"
#include "plugin/host/Entry.h"
#include "plugin/host/FaceCache.h"
#include "plugin/host/NeighbourFaces.h"
#include "plugin/host/PixelFormat.h"
#include "plugin/host/Registration.h"
#include "plugin/host/RenderSeams.h"
#include "plugin/host/SmartFaces.h"
#include "plugin/host/Suites.h"
#include "plugin/services/SpeedReport.h"

namespace brivana {

namespace {

// Host times are 32-bit; the arithmetic is done wider so a time near the end of the range cannot overflow.
A_long TimeAt(A_long current, int offset, int64_t step) {
  return static_cast<A_long>(static_cast<int64_t>(current) + offset * step);
}

bool EmptyRect(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

PF_LRect UnionRect(const PF_LRect& a, const PF_LRect& b) {
  if (EmptyRect(a)) return b;
  if (EmptyRect(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

PF_LRect IntersectRect(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
  return EmptyRect(r) ? PF_LRect{0, 0, 0, 0} : r;
}

// The pre-render check-out that only asks for the layer's extent; never checked out for pixels.
constexpr A_long kLayerBoundsId = 5;
constexpr PF_RenderRequest kNoPixels = {};

// Check-out ids of the frames at other times (offsets of at most a few dozen frames either way): their pixels, and
// their extent alone.
A_long PixelsId(int offset) { return 1000 + 2 * offset; }
A_long BoundsId(int offset) { return 1001 + 2 * offset; }

// The render's size over the layer's full size: the smaller of the host's downsample factors, 1 when it gives none
// that make sense (a factor is at most 1: the host never renders above full size).
float Resolution(const PF_InData* in_data) {
  auto factor = [](const PF_RationalScale& r) {
    return r.num > 0 && r.den > 0 && static_cast<A_u_long>(r.num) <= r.den
               ? static_cast<float>(r.num) / static_cast<float>(r.den)
               : 1.0f;
  };
  return std::min(factor(in_data->downsample_x), factor(in_data->downsample_y));
}

bool SameSize(const PF_LayerDef& a, const PF_LayerDef& b) { return a.width == b.width && a.height == b.height; }

// Whether a frame's rows are long enough for its width in this layout (bottom-up frames count their row bytes
// negative). A frame whose rows are shorter cannot be read without running past them, so it is not read at all.
bool RowsHold(const PF_LayerDef& frame, Fmt fmt) {
  if (frame.width <= 0 || frame.height <= 0) return true;
  return frame.data &&
         std::llabs(static_cast<int64_t>(frame.rowbytes)) >= static_cast<int64_t>(frame.width) * BytesPerPixel(fmt);
}

// The layout of an After Effects frame by the world suite's name for it; false for one the effect cannot read.
bool AfterEffectsFmt(PF_PixelFormat format, Fmt& fmt) {
  if (format == PF_PixelFormat_ARGB128) {
    fmt = kFmtArgb32f;
  } else if (format == PF_PixelFormat_ARGB64) {
    fmt = kFmtArgb16;
  } else if (format == PF_PixelFormat_ARGB32) {
    fmt = kFmtArgb8;
  } else {
    return false;
  }
  return true;
}

// The layout of a Premiere Pro frame by the pixel format suite's name for it; false for one the effect cannot
// read. Premiere Pro's 8-bit and float ARGB keep their channels as After Effects' 8-bit and float frames do.
bool PremiereFmt(PrPixelFormat format, Fmt& fmt) {
  switch (format) {
    case PrPixelFormat_BGRA_4444_8u:
      fmt = kFmtBgra8;
      return true;
    case PrPixelFormat_BGRA_4444_32f:
      fmt = kFmtBgra32f;
      return true;
    case PrPixelFormat_ARGB_4444_8u:
      fmt = kFmtArgb8;
      return true;
    case PrPixelFormat_ARGB_4444_32f:
      fmt = kFmtArgb32f;
      return true;
    default:
      return false;
  }
}

// ---- Smart render check-outs, given back on every path ----------------------------------------------------------

class CheckedOutParams {
 public:
  explicit CheckedOutParams(PF_InData* in_data) : in_data_(in_data) {
    for (int i = 0; i < kParamCount; ++i) pointers_[i] = &defs_[i];
  }
  ~CheckedOutParams() { CheckInAll(); }
  CheckedOutParams(const CheckedOutParams&) = delete;
  CheckedOutParams& operator=(const CheckedOutParams&) = delete;

  // Every control but Look and the group starts and ends, at the current time; stops at the first error.
  PF_Err CheckOutControls() {
    for (const Control& c : Controls()) {
      if (c.position == kParamLook || c.kind == ControlKind::GroupStart || c.kind == ControlKind::GroupEnd) continue;
      const PF_Err err = PF_CHECKOUT_PARAM(in_data_, c.position, in_data_->current_time, in_data_->time_step,
                                           in_data_->time_scale, &defs_[c.position]);
      if (err != PF_Err_NONE) return err;
      held_.push_back(c.position);
    }
    return PF_Err_NONE;
  }
  // The values by position, as BuildSettings and BuildOptions read them.
  const PF_ParamDef* const* values() const { return pointers_; }

  // Returns the first check-in error.
  PF_Err CheckInAll() {
    PF_Err first = PF_Err_NONE;
    for (int index : held_) {
      const PF_Err err = PF_CHECKIN_PARAM(in_data_, &defs_[index]);
      if (err != PF_Err_NONE && first == PF_Err_NONE) first = err;
    }
    held_.clear();
    return first;
  }

 private:
  PF_InData* in_data_;
  PF_ParamDef defs_[kParamCount] = {};
  const PF_ParamDef* pointers_[kParamCount];
  std::vector<int> held_;
};

class CheckedOutPixels {
 public:
  CheckedOutPixels(PF_InData* in_data, PF_SmartRenderCallbacks* cb) : in_data_(in_data), cb_(cb) {}
  ~CheckedOutPixels() { CheckInAll(); }
  CheckedOutPixels(const CheckedOutPixels&) = delete;
  CheckedOutPixels& operator=(const CheckedOutPixels&) = delete;

  PF_Err CheckOut(A_long id, PF_EffectWorld** world) {
    *world = nullptr;
    const PF_Err err = cb_->checkout_layer_pixels(in_data_->effect_ref, id, world);
    if (err == PF_Err_NONE) held_.push_back(id);
    return err;
  }
  // Neighbours first (ids 1 to n), the input (id 0) last; the first check-in error is returned.
  PF_Err CheckInAll() {
    PF_Err first = PF_Err_NONE;
    std::sort(held_.begin(), held_.end(), [](A_long a, A_long b) { return (a == 0) == (b == 0) ? a < b : b == 0; });
    for (A_long id : held_) {
      const PF_Err err =
          cb_->checkin_layer_pixels ? cb_->checkin_layer_pixels(in_data_->effect_ref, id) : PF_Err_BAD_CALLBACK_PARAM;
      if (err != PF_Err_NONE && first == PF_Err_NONE) first = err;
    }
    held_.clear();
    return first;
  }

 private:
  PF_InData* in_data_;
  PF_SmartRenderCallbacks* cb_;
  std::vector<A_long> held_;
};

// ---- Classic render helpers -------------------------------------------------------------------------------------

// Premiere Pro's filter instance id, or 0 when there is none to be had: another host, no utility suite (not an
// error: the frame then renders without the cache) or a failing call. On the way it asks Premiere Pro to hand
// frames checked out at other times in the render's pixel format: by default they come as 8-bit ARGB, which the
// neighbour check-outs then have to read as such. A host without that call, or one that refuses it, is no error.
int32_t FilterInstanceId(const PF_InData* in_data) {
  if (in_data->appl_id != kApplIdPremierePro) return 0;
  const SPBasicSuite* basic = in_data->pica_basicP;
  if (!basic || !basic->AcquireSuite) return 0;
  const void* table = nullptr;
  if (basic->AcquireSuite(kPFUtilitySuite, kPFUtilitySuiteVersion4, &table) != kSPNoError) return 0;
  struct Release {
    const SPBasicSuite* basic;
    ~Release() {
      if (basic->ReleaseSuite) basic->ReleaseSuite(kPFUtilitySuite, kPFUtilitySuiteVersion4);
    }
  } release{basic};
  const auto* utility = static_cast<const PF_UtilitySuite4*>(table);
  A_long id = 0;
  if (!utility) return 0;
  if (utility->EffectWantsCheckedOutFramesToMatchRenderPixelFormat) {
    utility->EffectWantsCheckedOutFramesToMatchRenderPixelFormat(in_data->effect_ref);
  }
  if (!utility->GetFilterInstanceID) return 0;
  if (utility->GetFilterInstanceID(in_data->effect_ref, &id) != PF_Err_NONE) return 0;
  return id;
}

// A layer checked out with PF_CHECKOUT_PARAM, checked in when it goes out of scope.
class CheckedOutLayer {
 public:
  CheckedOutLayer(PF_InData* in_data, A_long time, A_long step) : in_data_(in_data) {
    held_ = PF_CHECKOUT_PARAM(in_data, kParamInput, time, step, in_data->time_scale, &def_) == PF_Err_NONE;
  }
  ~CheckedOutLayer() {
    if (held_) PF_CHECKIN_PARAM(in_data_, &def_);
  }
  CheckedOutLayer(const CheckedOutLayer&) = delete;
  CheckedOutLayer& operator=(const CheckedOutLayer&) = delete;

  bool held() const { return held_; }
  const PF_LayerDef& layer() const { return def_.u.ld; }
  // The host's own record of the frame, for the host's queries about it.
  PF_LayerDef* hostLayer() { return &def_.u.ld; }

 private:
  PF_InData* in_data_;
  PF_ParamDef def_ = {};
  bool held_ = false;
};

const char* FormatName(Fmt fmt) {
  if (fmt == kFmtBgra8) return "8-bit";
  if (fmt == kFmtBgra32f) return "32-bit";
  return "other";
}

}  // namespace

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
  if (!in_data || !extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_RenderRequest request = extra->input->output_request;
  // Faces are found on the whole layer, whatever part of the output is asked for: a face cut by the edge of a
  // region of interest or of the composition would otherwise be lost or get other landmarks, and the retouch would
  // change with the viewer. The layer's extent comes from a check-out that asks for no pixels.
  PF_RenderRequest whole = request;
  if (!EmptyRect(request.rect)) {
    PF_CheckoutResult bounds = {};
    const PF_Err err =
        extra->cb->checkout_layer(in_data->effect_ref, kParamInput, kLayerBoundsId, &kNoPixels, in_data->current_time,
                                  in_data->time_step, in_data->time_scale, &bounds);
    if (err != PF_Err_NONE) return err;
    whole.rect = bounds.max_result_rect;
  }
  PF_CheckoutResult current = {};
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, kParamInput, 0, &whole, in_data->current_time,
                                               in_data->time_step, in_data->time_scale, &current);
  // The output is the asked-for part of the input's: never more than was asked for.
  const PF_LRect given = IntersectRect(request.rect, current.result_rect);
  if (err == PF_Err_NONE) {
    extra->output->result_rect = UnionRect(extra->output->result_rect, given);
    extra->output->max_result_rect = UnionRect(extra->output->max_result_rect, current.max_result_rect);
    // Nothing of the layer asked for (or only its extent): nothing will be rendered, no neighbour is needed.
    if (EmptyRect(given)) return PF_Err_NONE;
  }

  int32_t stabilize = 0;  // without the control's value, no neighbours
  PF_ParamDef def = {};
  if (PF_CHECKOUT_PARAM(in_data, kParamStabilize, in_data->current_time, in_data->time_step, in_data->time_scale,
                        &def) == PF_Err_NONE) {
    stabilize = HeldChoice(kParamStabilize, def.u.pd.value) - 1;
    PF_CHECKIN_PARAM(in_data, &def);
  }
  if (err != PF_Err_NONE) return err;

  // Every frame the render may find faces on: its neighbours and the frames back to the start of the earliest one's
  // run. Declaring a frame costs little; After Effects renders only the frames whose pixels are then checked out,
  // which are only those whose faces no earlier render left in the cache. Each is asked for whole, wherever its
  // pixels lie in the layer at its time.
  const bool still = in_data->time_step == 0;
  const int64_t step = std::llabs(static_cast<int64_t>(in_data->time_step));
  const int64_t frameIndex = still ? 0 : FrameIndex(in_data->current_time, step);
  for (int offset : SmartOffsets(frameIndex, BothSides(stabilize), still)) {
    const A_long time = TimeAt(in_data->current_time, offset, in_data->time_step);
    PF_CheckoutResult bounds = {};
    PF_Err e = extra->cb->checkout_layer(in_data->effect_ref, kParamInput, BoundsId(offset), &kNoPixels, time,
                                         in_data->time_step, in_data->time_scale, &bounds);
    if (e == PF_Err_NONE) {
      PF_RenderRequest all = request;
      all.rect = bounds.max_result_rect;
      PF_CheckoutResult result = {};
      e = extra->cb->checkout_layer(in_data->effect_ref, kParamInput, PixelsId(offset), &all, time, in_data->time_step,
                                    in_data->time_scale, &result);
    }
    // A frame the host cannot give (After Effects answers out of memory when it cannot render that many frames)
    // is done without, as in the other paths; only the user's cancel goes back.
    if (e == PF_Interrupt_CANCEL) return e;
  }
  return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  if (!in_data || !extra || !extra->cb || !extra->cb->checkout_layer_pixels || !extra->cb->checkout_output) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Declared so that, also when an exception passes, the pixels go back first, then the suite, then the controls.
  CheckedOutParams params(in_data);
  std::optional<ScopedSuite<PF_WorldSuite2>> worlds;
  CheckedOutPixels pixels(in_data, extra->cb);

  PF_Err err = params.CheckOutControls();
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  if (err == PF_Err_NONE) err = pixels.CheckOut(0, &input);
  if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
  if (err == PF_Err_NONE && input && output && input->data && output->data) {
    worlds.emplace(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion2);
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    err = (*worlds)->PF_GetPixelFormat(input, &format);
    const Fmt fmt = format == PF_PixelFormat_ARGB128  ? kFmtArgb32f
                    : format == PF_PixelFormat_ARGB64 ? kFmtArgb16
                                                      : kFmtArgb8;
    if (err == PF_Err_NONE && (!RowsHold(*input, fmt) || !RowsHold(*output, fmt))) err = PF_Err_BAD_CALLBACK_PARAM;
    if (err == PF_Err_NONE) {
      const Settings settings = BuildSettings(params.values());
      Options options = BuildOptions(params.values());
      options.resolution = Resolution(in_data);
      SmartClip clip;
      clip.cache = &ProcessSmartFaceCache();
      clip.stillImage = in_data->time_step == 0;
      clip.frameIndex =
          clip.stillImage ? 0 : FrameIndex(in_data->current_time, std::llabs(static_cast<int64_t>(in_data->time_step)));
      clip.own = {input, fmt, input->origin_x, input->origin_y};
      clip.fetch = [&](int offset, SmartFrame& frame) {
        // A frame without pixels is left out; one in a format the effect cannot read, or whose rows are too short
        // for it, is not read at all.
        PF_EffectWorld* world = nullptr;
        if (pixels.CheckOut(PixelsId(offset), &world) != PF_Err_NONE || !world || !world->data) return false;
        PF_PixelFormat format = PF_PixelFormat_INVALID;
        Fmt worldFmt = fmt;
        if ((*worlds)->PF_GetPixelFormat(world, &format) != PF_Err_NONE || !AfterEffectsFmt(format, worldFmt) ||
            !RowsHold(*world, worldFmt)) {
          return false;
        }
        frame = {world, worldFmt, world->origin_x, world->origin_y};
        return true;
      };
      FrameFaces faces;
      {
        SpeedTimer timer(kSlotFaces);
        faces = GatherSmartFaces(clip, BothSides(options.stabilize));
      }
      // The output is the asked-for part of the layer, the input the whole of it.
      const OutputOffset at{output->origin_x - input->origin_x, output->origin_y - input->origin_y};
      ProcessFrame(*input, *output, fmt, settings, options, faces.neighbourLists, faces.weights, &faces.own, at);
    }
  }
  PF_Err later = pixels.CheckInAll();
  if (err == PF_Err_NONE) err = later;
  worlds.reset();
  later = params.CheckInAll();
  if (err == PF_Err_NONE) err = later;
  return err;
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output) {
  if (!in_data || !params || !params[kParamInput] || !output) return PF_Err_BAD_CALLBACK_PARAM;

  Fmt fmt = kFmtArgb8;
  // Held through the render: the neighbour frames' formats are asked for too.
  std::optional<ScopedSuite<PF_PixelFormatSuite1>> formats;
  if (in_data->appl_id == kApplIdPremierePro) {
    formats.emplace(in_data, out_data, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
    // A query that fails without writing leaves the 8-bit BGRA Premiere Pro uses most.
    PrPixelFormat format = PrPixelFormat_BGRA_4444_8u;
    (*formats)->GetPixelFormat(output, &format);
    if (format == PrPixelFormat_BGRA_4444_32f) {
      fmt = kFmtBgra32f;
    } else if (format == PrPixelFormat_BGRA_4444_8u) {
      fmt = kFmtBgra8;
    } else {
      return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    }
  }
  if (!RowsHold(params[kParamInput]->u.ld, fmt) || !RowsHold(*output, fmt)) return PF_Err_BAD_CALLBACK_PARAM;
  // The layout of a frame checked out at another time: in Premiere Pro its own, which need not be the render's.
  auto neighbourFmt = [&](PF_LayerDef* layer, Fmt& out) {
    if (!formats) {
      out = fmt;
      return true;
    }
    PrPixelFormat format = PrPixelFormat_Invalid;
    return (*formats)->GetPixelFormat(layer, &format) == PF_Err_NONE && PremiereFmt(format, out);
  };
  const PF_ParamDef* const* values = params;
  Options options = BuildOptions(values);
  options.resolution = Resolution(in_data);
  {
    SpeedTimer total(kSlotTotal);
    RenderRunning running;
    const int32_t instanceId = FilterInstanceId(in_data);
    const bool still = in_data->time_step == 0;
    const int64_t step = std::llabs(static_cast<int64_t>(in_data->time_step));
    const int64_t scale = in_data->time_scale;
    auto timeUs = [scale](int64_t time) -> int64_t {
      return scale != 0 ? std::llround(static_cast<double>(time) * 1000000.0 / static_cast<double>(scale)) : time;
    };
    const PF_LayerDef& input = params[kParamInput]->u.ld;

    ClassicClip clip;
    clip.cache = &ProcessFaceCache();
    clip.key = FrameKey{instanceId, timeUs(in_data->current_time), input.width, input.height};
    clip.frameIndex = still ? 0 : FrameIndex(in_data->current_time, step);
    clip.timeUs = [&](int offset) { return timeUs(TimeAt(in_data->current_time, offset, step)); };
    clip.find =
        [&](int offset, const std::vector<Face>* previous, bool detect, std::vector<Face>& faces, uint64_t& hash) {
      if (offset == 0) {
        const int64_t start = SpeedClock();
        faces = FindFramesFaces(input, fmt, &hash, previous, detect);
        AddToSlot(kSlotFaces, SpeedClock() - start);
        return true;
      }
      Speed().neighboursFetched.fetch_add(1);
      const int64_t fetchStart = SpeedClock();
      CheckedOutLayer layer(in_data, TimeAt(in_data->current_time, offset, step), static_cast<A_long>(step));
      AddToSlot(kSlotNeighbourFrames, SpeedClock() - fetchStart);
      if (!layer.held() || !layer.layer().data || !SameSize(layer.layer(), input)) return false;
      Fmt layerFmt = fmt;
      if (!neighbourFmt(layer.hostLayer(), layerFmt) || !RowsHold(layer.layer(), layerFmt)) return false;
      const int64_t findStart = SpeedClock();
      faces = FindFramesFaces(layer.layer(), layerFmt, &hash, previous, detect);
      AddToSlot(kSlotTheirFaces, SpeedClock() - findStart);
      return true;
    };
    const FrameFaces faces = GatherFaces(clip, ChooseNeighbours(options.stabilize, instanceId != 0 && !still, still));
    ProcessFrame(input, *output, fmt, BuildSettings(values), options, faces.neighbourLists, faces.weights, &faces.own);
  }
  char status[96];
  std::snprintf(status, sizeof status, "v%d.%d.%d, %dx%d %s, step %d/%u", BRIVANA_VERSION_MAJOR, BRIVANA_VERSION_MINOR,
                BRIVANA_VERSION_BUGFIX, static_cast<int>(output->width), static_cast<int>(output->height),
                FormatName(fmt), static_cast<int>(in_data->time_step), static_cast<unsigned>(in_data->time_scale));
  SpeedReport(status);
  return PF_Err_NONE;
}

}  // namespace brivana
