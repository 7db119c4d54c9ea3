// DXGI and Direct3D 11, as far as the GPU code uses them, on whatever Vulkan device the machine has (Mesa's
// software device on ours). Buffers are Vulkan buffers, compute shaders are pipelines made from the SPIR-V of the
// stand-in's compiler, and the immediate context records its commands into one command buffer that is submitted
// and waited for when a staging buffer is mapped, which is the only point where D3D11 makes the CPU wait.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StandinInternal.h"

const IID IDXGIFactory1::kIid = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
const IID IDXGIAdapter1::kIid = {0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};

namespace d3d11standin {

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Faults and counters

std::mutex gFaultLock;
StandinFaults gFaults;
int gDeviceCalls = 0, gBufferCalls = 0, gSrvCalls = 0, gUavCalls = 0, gMapCalls = 0;

std::atomic<int64_t> gLiveBuffers{0}, gLiveViews{0}, gLiveDevices{0}, gDispatches{0}, gMaps{0};
std::atomic<uint64_t> gNextDeviceId{1};

// Calls that Direct3D 11 refuses, drops or answers differently than asked, in the words of its debug layer.
std::vector<std::string> gRefusals;

void Refuse(const std::string& what) {
  const std::lock_guard<std::mutex> hold(gFaultLock);
  gRefusals.push_back(what);
}

// True when the numbered fault `at` hits this call of a kind counted in `calls`.
bool Hit(int at, int& calls) {
  const int n = calls++;
  return at >= 0 && n == at;
}

// ---------------------------------------------------------------------------------------------------------------
// COM basics

template <class Interface>
class Object : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> refs_{1};
};

class Blob : public Object<ID3DBlob> {
 public:
  explicit Blob(const std::vector<char>& bytes) : bytes_(bytes) {}
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
};

// ---------------------------------------------------------------------------------------------------------------
// Vulkan: one instance, and one logical device per physical device shared by every D3D11 device made on it, so
// that a kernel is turned into a pipeline once per process rather than once per lane.

struct Gpu {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::string name;
  uint64_t localBytes = 0;
  std::once_flag made;
  bool ok = false;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  std::mutex queueLock;  // a queue takes one submission at a time
  std::mutex pipelineLock;
  std::map<std::string, VkPipeline> pipelines;  // by entry point and SPIR-V
};

struct Vulkan {
  VkInstance instance = VK_NULL_HANDLE;
  std::vector<std::unique_ptr<Gpu>> gpus;
};

Vulkan& GetVulkan() {
  static Vulkan* vulkan = [] {
    auto* v = new Vulkan();
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "d3d11standin";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    if (vkCreateInstance(&info, nullptr, &v->instance) != VK_SUCCESS) {
      v->instance = VK_NULL_HANDLE;
      return v;
    }
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(v->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(v->instance, &count, devices.data());
    for (VkPhysicalDevice d : devices) {
      // Direct3D 11 reads 0 outside a view and from an empty slot; only a device with robustness2's
      // robustBufferAccess2 and null descriptors does the same, so no other device is offered.
      VkPhysicalDeviceRobustness2FeaturesEXT robustness{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
      VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      features.pNext = &robustness;
      vkGetPhysicalDeviceFeatures2(d, &features);
      if (!features.features.robustBufferAccess || !robustness.robustBufferAccess2 || !robustness.nullDescriptor) {
        continue;
      }
      auto gpu = std::make_unique<Gpu>();
      gpu->physical = d;
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(d, &props);
      gpu->name = props.deviceName;
      vkGetPhysicalDeviceMemoryProperties(d, &gpu->memory);
      for (uint32_t i = 0; i < gpu->memory.memoryHeapCount; ++i) {
        if (gpu->memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
          gpu->localBytes = std::max<uint64_t>(gpu->localBytes, gpu->memory.memoryHeaps[i].size);
        }
      }
      v->gpus.push_back(std::move(gpu));
    }
    return v;
  }();
  return *vulkan;
}

bool MakeGpu(Gpu& gpu) {
  std::call_once(gpu.made, [&] {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu.physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(gpu.physical, &count, families.data());
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) {
      if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        gpu.family = i;
        found = true;
      }
    }
    if (!found) return;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueFamilyIndex = gpu.family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkPhysicalDeviceRobustness2FeaturesEXT robustness{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    robustness.robustBufferAccess2 = VK_TRUE;
    robustness.nullDescriptor = VK_TRUE;
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &robustness;
    features.features.robustBufferAccess = VK_TRUE;
    const char* extensions[] = {VK_EXT_ROBUSTNESS_2_EXTENSION_NAME};
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    if (vkCreateDevice(gpu.physical, &info, nullptr, &gpu.device) != VK_SUCCESS) return;
    vkGetDeviceQueue(gpu.device, gpu.family, 0, &gpu.queue);
    // t0, t1, u0 and b0 of every kernel.
    VkDescriptorSetLayoutBinding bindings[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
      bindings[i].binding = i;
      bindings[i].descriptorType = i == 3 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout.bindingCount = 4;
    layout.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(gpu.device, &layout, nullptr, &gpu.setLayout) != VK_SUCCESS) return;
    VkPipelineLayoutCreateInfo pipeline{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pipeline.setLayoutCount = 1;
    pipeline.pSetLayouts = &gpu.setLayout;
    if (vkCreatePipelineLayout(gpu.device, &pipeline, nullptr, &gpu.pipelineLayout) != VK_SUCCESS) return;
    gpu.ok = true;
  });
  return gpu.ok;
}

int32_t FindMemory(const Gpu& gpu, uint32_t typeBits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags need) {
  for (int pass = 0; pass < 2; ++pass) {
    const VkMemoryPropertyFlags flags = pass == 0 ? (want | need) : need;
    for (uint32_t i = 0; i < gpu.memory.memoryTypeCount; ++i) {
      if ((typeBits & (1u << i)) && (gpu.memory.memoryTypes[i].propertyFlags & flags) == flags) {
        return static_cast<int32_t>(i);
      }
    }
  }
  return -1;
}

// A Vulkan buffer with its memory, mapped for as long as it lives when the memory is host-visible.
struct VkBlock {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  char* mapped = nullptr;
  bool coherent = true;
  VkDeviceSize size = 0;
};

bool MakeBlock(Gpu& gpu, VkDeviceSize size, VkBufferUsageFlags usage, bool hostRead, bool hostWrite, VkBlock& b) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(gpu.device, &info, nullptr, &b.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(gpu.device, b.buffer, &req);
  int32_t type;
  if (hostRead) {
    type = FindMemory(gpu, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
  } else if (hostWrite) {
    type = FindMemory(gpu, req.memoryTypeBits, 0,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  } else {
    type = FindMemory(gpu, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = static_cast<uint32_t>(type);
  if (type < 0 || vkAllocateMemory(gpu.device, &alloc, nullptr, &b.memory) != VK_SUCCESS) {
    vkDestroyBuffer(gpu.device, b.buffer, nullptr);
    b = VkBlock{};
    return false;
  }
  vkBindBufferMemory(gpu.device, b.buffer, b.memory, 0);
  b.size = size;
  const VkMemoryPropertyFlags flags = gpu.memory.memoryTypes[type].propertyFlags;
  b.coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  if ((hostRead || hostWrite) &&
      vkMapMemory(gpu.device, b.memory, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&b.mapped)) != VK_SUCCESS) {
    vkDestroyBuffer(gpu.device, b.buffer, nullptr);
    vkFreeMemory(gpu.device, b.memory, nullptr);
    b = VkBlock{};
    return false;
  }
  return true;
}

void FreeBlock(Gpu& gpu, VkBlock& b) {
  if (b.buffer) vkDestroyBuffer(gpu.device, b.buffer, nullptr);
  if (b.memory) vkFreeMemory(gpu.device, b.memory, nullptr);
  b = VkBlock{};
}

VkPipeline GetPipeline(Gpu& gpu, const std::string& entry, const uint32_t* words, size_t bytes) {
  const std::lock_guard<std::mutex> hold(gpu.pipelineLock);
  std::string key = entry;
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(words), bytes);
  auto it = gpu.pipelines.find(key);
  if (it != gpu.pipelines.end()) return it->second;
  VkShaderModuleCreateInfo module{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  module.codeSize = bytes;
  module.pCode = words;
  VkShaderModule shader;
  if (vkCreateShaderModule(gpu.device, &module, nullptr, &shader) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = shader;
  info.stage.pName = entry.c_str();
  info.layout = gpu.pipelineLayout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult made = vkCreateComputePipelines(gpu.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  vkDestroyShaderModule(gpu.device, shader, nullptr);
  if (made != VK_SUCCESS) return VK_NULL_HANDLE;
  gpu.pipelines.emplace(std::move(key), pipeline);
  return pipeline;
}

// ---------------------------------------------------------------------------------------------------------------
// Direct3D 11 objects

class Device;

class Buffer : public Object<ID3D11Buffer> {
 public:
  // Buffers live in the shared Vulkan device, not in the D3D11 device that made them, so they need no reference
  // to it.
  Buffer(Gpu& gpu, uint64_t device, const D3D11_BUFFER_DESC& desc, const VkBlock& block)
      : gpu_(gpu), device_(device), desc_(desc), block_(block) {
    ++gLiveBuffers;
  }
  ~Buffer() override {
    FreeBlock(gpu_, block_);
    --gLiveBuffers;
  }
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override { *desc = desc_; }
  const D3D11_BUFFER_DESC& Desc() const { return desc_; }
  const VkBlock& Block() const { return block_; }
  uint64_t DeviceId() const { return device_; }

 private:
  Gpu& gpu_;
  uint64_t device_;  // the D3D11 device that made it: no other device may use it
  D3D11_BUFFER_DESC desc_;
  VkBlock block_;
};

// A shader-resource or unordered-access view: a range of elements of one structured buffer.
template <class Interface>
class View : public Object<Interface> {
 public:
  View(Buffer* buffer, UINT first, UINT count) : buffer_(buffer), first_(first), count_(count) {
    buffer_->AddRef();
    ++gLiveViews;
  }
  ~View() override {
    buffer_->Release();
    --gLiveViews;
  }
  Buffer* Target() const { return buffer_; }
  uint64_t DeviceId() const { return buffer_->DeviceId(); }
  VkDeviceSize Offset() const { return static_cast<VkDeviceSize>(first_) * buffer_->Desc().StructureByteStride; }
  VkDeviceSize Range() const { return static_cast<VkDeviceSize>(count_) * buffer_->Desc().StructureByteStride; }

 private:
  Buffer* buffer_;
  UINT first_, count_;
};
using ResourceView = View<ID3D11ShaderResourceView>;
using AccessView = View<ID3D11UnorderedAccessView>;

class Shader : public Object<ID3D11ComputeShader> {
 public:
  Shader(std::string entry, VkPipeline pipeline, uint64_t device)
      : entry_(std::move(entry)), pipeline_(pipeline), device_(device) {}
  const std::string& Entry() const { return entry_; }
  uint64_t DeviceId() const { return device_; }
  VkPipeline Pipeline() const { return pipeline_; }

 private:
  std::string entry_;
  VkPipeline pipeline_;  // owned by the shared pipeline cache
  uint64_t device_;
};

class Context;

class Device : public Object<ID3D11Device> {
 public:
  Device(Gpu& gpu, uint64_t dedicatedMemory) : gpu_(gpu), dedicatedMemory_(dedicatedMemory) { ++gLiveDevices; }
  ~Device() override;
  bool Start();
  Gpu& GetGpu() { return gpu_; }
  Context* Immediate() { return context_; }
  bool Removed() const { return removed_.load(); }
  void Remove() { removed_ = true; }
  uint64_t Id() const { return id_; }

  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                         ID3D11Buffer** out) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                     ID3D11ShaderResourceView** out) override;
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* resource,
                                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                      ID3D11UnorderedAccessView** out) override;
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                ID3D11ComputeShader** out) override;
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return removed_ ? DXGI_ERROR_DEVICE_REMOVED : S_OK; }

 private:
  friend class Context;
  Gpu& gpu_;
  uint64_t dedicatedMemory_;  // of the adapter: it sets the largest resource
  const uint64_t id_ = gNextDeviceId++;
  Context* context_ = nullptr;  // holds a reference to this device
  std::atomic<bool> removed_{false};
};

// An empty slot: with null descriptors, reads give 0 and writes go nowhere, as from an unbound slot of D3D11.
constexpr VkDescriptorBufferInfo kEmptySlot{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};

class Context : public Object<ID3D11DeviceContext> {
 public:
  explicit Context(Device* device) : device_(device) {}
  ~Context() override;
  bool Start();
  // The immediate context lives as long as its device and counts its references there, as D3D11's does.
  ULONG STDMETHODCALLTYPE AddRef() override { return device_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return device_->Release(); }

  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
  void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override;
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst, UINT dstSub, UINT dstX, UINT dstY, UINT dstZ,
                                               ID3D11Resource* src, UINT srcSub, const D3D11_BOX* box) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* dst, UINT dstSub, const D3D11_BOX* box, const void* data,
                                           UINT rowPitch, UINT depthPitch) override;
  void STDMETHODCALLTYPE CSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) override;
  void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT start, UINT n, ID3D11UnorderedAccessView* const* views,
                                                   const UINT* counts) override;
  void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances,
                                     UINT n) override;
  void STDMETHODCALLTYPE CSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) override;

  // Runs everything recorded so far and waits for it.
  bool Flush();

 private:
  struct Chunk {
    VkBlock block;
    VkDeviceSize used = 0;
  };
  bool Begin();
  void Barrier();
  void Hold(IUnknown* object);
  template <class T>
  void Bind(T*& slot, T* value);
  // False, with the refusal noted, for an object made by another device.
  template <class T>
  bool Own(T* object, const char* call);
  bool Upload(const void* data, VkDeviceSize size, VkBuffer& buffer, VkDeviceSize& offset);
  VkDescriptorSet NewSet();
  void Run(VkPipeline pipeline, VkDescriptorSet set, UINT x, UINT y, UINT z);
  bool AddOffset(AccessView* view, float offset);

  Device* device_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  VkDescriptorPool sets_ = VK_NULL_HANDLE;
  uint32_t setsLeft_ = 0;
  bool recording_ = false;
  std::vector<IUnknown*> held_;  // objects the recorded commands use, released when they have run
  std::vector<Chunk> chunks_;    // upload memory of the recorded commands
  Shader* shader_ = nullptr;
  ResourceView* resources_[2] = {nullptr, nullptr};
  AccessView* access_ = nullptr;
  Buffer* constants_ = nullptr;
  std::map<std::string, VkPipeline> offsets_;
};

constexpr uint32_t kSetsPerPool = 128;

bool Device::Start() {
  context_ = new Context(this);
  if (!context_->Start()) return false;
  return true;
}

Device::~Device() {
  delete context_;
  --gLiveDevices;
}

bool Context::Start() {
  Gpu& gpu = device_->GetGpu();
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = gpu.family;
  if (vkCreateCommandPool(gpu.device, &pool, nullptr, &pool_) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool_;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(gpu.device, &alloc, &commands_) != VK_SUCCESS) return false;
  VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkCreateFence(gpu.device, &fence, nullptr, &fence_) != VK_SUCCESS) return false;
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3 * kSetsPerPool},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kSetsPerPool}};
  VkDescriptorPoolCreateInfo sets{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  sets.maxSets = kSetsPerPool;
  sets.poolSizeCount = 2;
  sets.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(gpu.device, &sets, nullptr, &sets_) != VK_SUCCESS) return false;
  setsLeft_ = kSetsPerPool;
  return true;
}

Context::~Context() {
  Flush();
  Bind(shader_, static_cast<Shader*>(nullptr));
  Bind(resources_[0], static_cast<ResourceView*>(nullptr));
  Bind(resources_[1], static_cast<ResourceView*>(nullptr));
  Bind(access_, static_cast<AccessView*>(nullptr));
  Bind(constants_, static_cast<Buffer*>(nullptr));
  Gpu& gpu = device_->GetGpu();
  for (Chunk& c : chunks_) FreeBlock(gpu, c.block);
  if (sets_) vkDestroyDescriptorPool(gpu.device, sets_, nullptr);
  if (fence_) vkDestroyFence(gpu.device, fence_, nullptr);
  if (pool_) vkDestroyCommandPool(gpu.device, pool_, nullptr);
  for (auto& p : offsets_) vkDestroyPipeline(gpu.device, p.second, nullptr);
}

template <class T>
void Context::Bind(T*& slot, T* value) {
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

void Context::Hold(IUnknown* object) {
  object->AddRef();
  held_.push_back(object);
}

bool Context::Begin() {
  if (recording_) return true;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(commands_, &begin) != VK_SUCCESS) return false;
  recording_ = true;
  return true;
}

// Every command waits for all earlier ones: the immediate context of D3D11 runs its commands in order.
void Context::Barrier() {
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                          VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0,
                       nullptr);
}

bool Context::Flush() {
  if (!recording_) return true;
  Gpu& gpu = device_->GetGpu();
  Barrier();
  bool ok = vkEndCommandBuffer(commands_) == VK_SUCCESS;
  recording_ = false;
  if (ok) {
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands_;
    {
      const std::lock_guard<std::mutex> hold(gpu.queueLock);
      ok = vkQueueSubmit(gpu.queue, 1, &submit, fence_) == VK_SUCCESS;
    }
    if (ok) {
      ok = vkWaitForFences(gpu.device, 1, &fence_, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
      vkResetFences(gpu.device, 1, &fence_);
    }
  }
  vkResetCommandPool(gpu.device, pool_, 0);
  vkResetDescriptorPool(gpu.device, sets_, 0);
  setsLeft_ = kSetsPerPool;
  for (Chunk& c : chunks_) c.used = 0;
  for (IUnknown* o : held_) o->Release();
  held_.clear();
  if (!ok) device_->Remove();
  return ok;
}

bool Context::Upload(const void* data, VkDeviceSize size, VkBuffer& buffer, VkDeviceSize& offset) {
  const VkDeviceSize aligned = (size + 255) & ~static_cast<VkDeviceSize>(255);
  Chunk* chunk = nullptr;
  for (Chunk& c : chunks_) {
    if (c.block.size - c.used >= aligned) {
      chunk = &c;
      break;
    }
  }
  if (!chunk) {
    Chunk c;
    const VkDeviceSize bytes = std::max<VkDeviceSize>(aligned, static_cast<VkDeviceSize>(4) << 20);
    if (!MakeBlock(device_->GetGpu(), bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false, true, c.block)) return false;
    chunks_.push_back(c);
    chunk = &chunks_.back();
  }
  std::memcpy(chunk->block.mapped + chunk->used, data, static_cast<size_t>(size));
  buffer = chunk->block.buffer;
  offset = chunk->used;
  chunk->used += aligned;
  return true;
}

VkDescriptorSet Context::NewSet() {
  Gpu& gpu = device_->GetGpu();
  if (setsLeft_ == 0 && !Flush()) return VK_NULL_HANDLE;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = sets_;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &gpu.setLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (vkAllocateDescriptorSets(gpu.device, &alloc, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  --setsLeft_;
  return set;
}

void Context::Run(VkPipeline pipeline, VkDescriptorSet set, UINT x, UINT y, UINT z) {
  Gpu& gpu = device_->GetGpu();
  Barrier();
  vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdBindDescriptorSets(commands_, VK_PIPELINE_BIND_POINT_COMPUTE, gpu.pipelineLayout, 0, 1, &set, 0, nullptr);
  vkCmdDispatch(commands_, x, y, z);
}

void STDMETHODCALLTYPE Context::Dispatch(UINT x, UINT y, UINT z) {
  if (x > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION || y > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION ||
      z > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION) {
    Refuse("Dispatch: " + std::to_string(x) + " x " + std::to_string(y) + " x " + std::to_string(z) +
           " thread groups, more than 65535 in a dimension: the call is dropped");
    return;
  }
  if (device_->Removed() || !shader_ || x == 0 || y == 0 || z == 0) return;
  Gpu& gpu = device_->GetGpu();
  // Allocate the set first: running out of sets submits what is recorded, which must not cut this dispatch.
  VkDescriptorSet set = NewSet();
  if (!set || !Begin()) return;
  VkDescriptorBufferInfo infos[4];
  for (int i = 0; i < 2; ++i) {
    infos[i] = resources_[i] ? VkDescriptorBufferInfo{resources_[i]->Target()->Block().buffer, resources_[i]->Offset(),
                                                      resources_[i]->Range()}
                             : kEmptySlot;
  }
  infos[2] = access_ ? VkDescriptorBufferInfo{access_->Target()->Block().buffer, access_->Offset(), access_->Range()}
                     : kEmptySlot;
  infos[3] =
      constants_ ? VkDescriptorBufferInfo{constants_->Block().buffer, 0, constants_->Desc().ByteWidth} : kEmptySlot;
  VkWriteDescriptorSet writes[4];
  for (uint32_t i = 0; i < 4; ++i) {
    writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = i == 3 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
  }
  vkUpdateDescriptorSets(gpu.device, 4, writes, 0, nullptr);
  Run(shader_->Pipeline(), set, x, y, z);
  ++gDispatches;
  Hold(shader_);
  for (ResourceView* v : resources_) {
    if (v) Hold(v);
  }
  if (access_) Hold(access_);
  if (constants_) Hold(constants_);

  std::string off;
  float by = 0;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    off = gFaults.offKernel;
    by = gFaults.offBy;
  }
  if (access_ && !off.empty() && off == shader_->Entry()) AddOffset(access_, by);
}

// The injected fault "this kernel is off by a set amount": one more pass adds the amount to every element of the
// kernel's output buffer.
bool Context::AddOffset(AccessView* view, float offset) {
  Gpu& gpu = device_->GetGpu();
  char value[64];
  std::snprintf(value, sizeof value, "%.9g", offset);
  VkPipeline& pipeline = offsets_[value];
  if (!pipeline) {
    static const char kText[] =
        "RWStructuredBuffer<float> O : register(u0);\n"
        "[numthreads(64, 1, 1)]\n"
        "void AddOffset(uint3 id : SV_DispatchThreadID) {\n"
        "  uint n, stride;\n"
        "  O.GetDimensions(n, stride);\n"
        "  for (uint i = id.x; i < n; i += 65536) O[i] = O[i] + OFFSET;\n"
        "}\n";
    std::vector<char> code;
    std::string message;
    if (!CompileHlsl(kText, "AddOffset", "offset", {{"OFFSET", value}}, false, code, message)) return false;
    uint32_t length;
    std::memcpy(&length, code.data() + 4, 4);
    std::vector<uint32_t> words((code.size() - 8 - length) / 4);
    std::memcpy(words.data(), code.data() + 8 + length, words.size() * 4);
    VkShaderModuleCreateInfo module{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module.codeSize = words.size() * 4;
    module.pCode = words.data();
    VkShaderModule shader;
    if (vkCreateShaderModule(gpu.device, &module, nullptr, &shader) != VK_SUCCESS) return false;
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader;
    info.stage.pName = "AddOffset";
    info.layout = gpu.pipelineLayout;
    const VkResult made = vkCreateComputePipelines(gpu.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    vkDestroyShaderModule(gpu.device, shader, nullptr);
    if (made != VK_SUCCESS) {
      pipeline = VK_NULL_HANDLE;
      return false;
    }
  }
  VkDescriptorSet set = NewSet();
  if (!set || !Begin()) return false;
  VkDescriptorBufferInfo infos[4] = {
      kEmptySlot, kEmptySlot, {view->Target()->Block().buffer, view->Offset(), view->Range()}, kEmptySlot};
  VkWriteDescriptorSet writes[4];
  for (uint32_t i = 0; i < 4; ++i) {
    writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = i == 3 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &infos[i];
  }
  vkUpdateDescriptorSets(gpu.device, 4, writes, 0, nullptr);
  Run(pipeline, set, 1024, 1, 1);
  Hold(view);
  return true;
}

Buffer* AsBuffer(ID3D11Resource* resource) { return dynamic_cast<Buffer*>(resource); }

void STDMETHODCALLTYPE Context::CopySubresourceRegion(ID3D11Resource* dst, UINT dstSub, UINT dstX, UINT, UINT,
                                                      ID3D11Resource* src, UINT srcSub, const D3D11_BOX* box) {
  Buffer* to = AsBuffer(dst);
  Buffer* from = AsBuffer(src);
  if (!Own(to, "CopySubresourceRegion") || !Own(from, "CopySubresourceRegion")) return;
  if (device_->Removed() || !to || !from || dstSub != 0 || srcSub != 0) return;
  const UINT left = box ? box->left : 0;
  const UINT right = box ? box->right : from->Desc().ByteWidth;
  // D3D11 drops a copy whose box does not fit either buffer.
  if (right <= left || right > from->Desc().ByteWidth || dstX + (right - left) > to->Desc().ByteWidth) return;
  if (!Begin()) return;
  Barrier();
  const VkBufferCopy region{left, dstX, right - left};
  vkCmdCopyBuffer(commands_, from->Block().buffer, to->Block().buffer, 1, &region);
  Hold(to);
  Hold(from);
}

void STDMETHODCALLTYPE Context::UpdateSubresource(ID3D11Resource* dst, UINT dstSub, const D3D11_BOX* box,
                                                  const void* data, UINT, UINT) {
  Buffer* to = AsBuffer(dst);
  if (!Own(to, "UpdateSubresource")) return;
  if (device_->Removed() || !to || dstSub != 0 || !data) return;
  const UINT left = box ? box->left : 0;
  const UINT right = box ? box->right : to->Desc().ByteWidth;
  if (right <= left || right > to->Desc().ByteWidth) return;
  VkBuffer from;
  VkDeviceSize offset;
  if (!Begin() || !Upload(data, right - left, from, offset)) return;
  Barrier();
  const VkBufferCopy region{offset, left, right - left};
  vkCmdCopyBuffer(commands_, from, to->Block().buffer, 1, &region);
  Hold(to);
}

HRESULT STDMETHODCALLTYPE Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                       D3D11_MAPPED_SUBRESOURCE* mapped) {
  ++gMaps;
  Buffer* b = AsBuffer(resource);
  if (!Own(b, "Map")) return E_INVALIDARG;
  if (!b || !mapped || subresource != 0 || type != D3D11_MAP_READ || !b->Block().mapped) return E_INVALIDARG;
  bool remove;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    remove = Hit(gFaults.removeDeviceAtMap, gMapCalls);
    if (gFaults.removeDeviceAtMapOfBytes > 0 && b->Desc().ByteWidth >= gFaults.removeDeviceAtMapOfBytes) {
      remove = true;
      gFaults.removeDeviceAtMapOfBytes = 0;
    }
  }
  if (remove) device_->Remove();
  if (device_->Removed() || !Flush()) return DXGI_ERROR_DEVICE_REMOVED;
  const VkBlock& block = b->Block();
  if (!block.coherent) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = block.memory;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(device_->GetGpu().device, 1, &range);
  }
  mapped->pData = block.mapped;
  mapped->RowPitch = b->Desc().ByteWidth;
  mapped->DepthPitch = b->Desc().ByteWidth;
  return S_OK;
}

void STDMETHODCALLTYPE Context::Unmap(ID3D11Resource*, UINT) {}

template <class T>
bool Context::Own(T* object, const char* call) {
  if (!object || object->DeviceId() == device_->Id()) return true;
  Refuse(std::string(call) + ": an object of another device is refused");
  return false;
}

// A buffer bound for writing cannot be read in the same dispatch: Direct3D 11 unbinds the reading slot (or refuses
// to bind it), and the kernel then reads 0 there.
void STDMETHODCALLTYPE Context::CSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) {
  for (UINT i = 0; i < n && start + i < 2; ++i) {
    ResourceView* view = views[i] ? dynamic_cast<ResourceView*>(views[i]) : nullptr;
    if (!Own(view, "CSSetShaderResources")) view = nullptr;
    if (view && access_ && view->Target() == access_->Target()) {
      Refuse("CSSetShaderResources: resource still bound on output, forcing shader resource slot " +
             std::to_string(start + i) + " to NULL");
      view = nullptr;
    }
    Bind(resources_[start + i], view);
  }
}

void STDMETHODCALLTYPE Context::CSSetUnorderedAccessViews(UINT start, UINT n, ID3D11UnorderedAccessView* const* views,
                                                          const UINT*) {
  if (start != 0 || n < 1) return;
  AccessView* view = views[0] ? dynamic_cast<AccessView*>(views[0]) : nullptr;
  if (!Own(view, "CSSetUnorderedAccessViews")) view = nullptr;
  for (int i = 0; i < 2 && view; ++i) {
    if (resources_[i] && resources_[i]->Target() == view->Target()) {
      Refuse("CSSetUnorderedAccessViews: resource still bound on input, forcing shader resource slot " +
             std::to_string(i) + " to NULL");
      Bind(resources_[i], static_cast<ResourceView*>(nullptr));
    }
  }
  Bind(access_, view);
}

void STDMETHODCALLTYPE Context::CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT) {
  Shader* s = shader ? dynamic_cast<Shader*>(shader) : nullptr;
  Bind(shader_, Own(s, "CSSetShader") ? s : nullptr);
}

void STDMETHODCALLTYPE Context::CSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) {
  if (start != 0 || n < 1) return;
  Buffer* b = buffers[0] ? dynamic_cast<Buffer*>(buffers[0]) : nullptr;
  Bind(constants_, Own(b, "CSSetConstantBuffers") ? b : nullptr);
}

HRESULT STDMETHODCALLTYPE Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                               ID3D11Buffer** out) {
  if (!desc || !out) return E_INVALIDARG;
  *out = nullptr;
  bool fail, remove;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    const int call = gBufferCalls;
    fail = Hit(gFaults.failBuffer, gBufferCalls);
    remove = gFaults.removeDeviceAtBuffer >= 0 && call == gFaults.removeDeviceAtBuffer;
  }
  if (fail) return E_OUTOFMEMORY;
  if (remove) Remove();
  if (removed_) return DXGI_ERROR_DEVICE_REMOVED;
  // The rules of D3D11 that the GPU code's buffers must meet, so that a wrong description fails here as it would
  // on Windows. Initial data is not supported: the GPU code fills buffers with UpdateSubresource.
  const bool staging = desc->Usage == D3D11_USAGE_STAGING;
  const bool structured = (desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0;
  const bool constant = (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0;
  if (desc->ByteWidth == 0 || initial) return E_INVALIDARG;
  if (staging && (desc->BindFlags != 0 || !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_READ))) return E_INVALIDARG;
  if (!staging && desc->CPUAccessFlags != 0) return E_INVALIDARG;
  if (structured && (desc->StructureByteStride == 0 || desc->ByteWidth % desc->StructureByteStride != 0 || constant)) {
    return E_INVALIDARG;
  }
  if (constant && (desc->ByteWidth % 16 != 0 || desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER)) return E_INVALIDARG;
  const UINT maxElements = 1u << D3D11_REQ_BUFFER_RESOURCE_TEXEL_COUNT_2_TO_EXP;
  if (structured && desc->ByteWidth / desc->StructureByteStride > maxElements) {
    Refuse("CreateBuffer: " + std::to_string(desc->ByteWidth / desc->StructureByteStride) +
           " elements, more than 2^27");
    return E_INVALIDARG;
  }
  // min(max(128, 0.25 x dedicated memory in MB), 2048) MB.
  const uint64_t megabytes = std::min<uint64_t>(
      std::max<uint64_t>(D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_A_TERM,
                         static_cast<uint64_t>(D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_B_TERM *
                                               static_cast<float>(dedicatedMemory_ >> 20))),
      D3D11_REQ_RESOURCE_SIZE_IN_MEGABYTES_EXPRESSION_C_TERM);
  if (desc->ByteWidth > (megabytes << 20)) {
    Refuse("CreateBuffer: " + std::to_string(desc->ByteWidth) + " bytes, over the resource size limit of " +
           std::to_string(megabytes) + " MB");
    return E_INVALIDARG;
  }
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (desc->BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS)) {
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  }
  if (constant) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  VkBlock block;
  if (!MakeBlock(gpu_, desc->ByteWidth, usage, staging, false, block)) return E_OUTOFMEMORY;
  *out = new Buffer(gpu_, id_, *desc, block);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreateShaderResourceView(ID3D11Resource* resource,
                                                           const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                           ID3D11ShaderResourceView** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  bool fail;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    fail = Hit(gFaults.failShaderResourceView, gSrvCalls);
  }
  if (fail) return E_OUTOFMEMORY;
  if (removed_) return DXGI_ERROR_DEVICE_REMOVED;
  Buffer* b = AsBuffer(resource);
  if (b && b->DeviceId() != id_) {
    Refuse("CreateShaderResourceView: a resource of another device is refused");
    return E_INVALIDARG;
  }
  if (!b || !desc || desc->Format != DXGI_FORMAT_UNKNOWN || desc->ViewDimension != D3D11_SRV_DIMENSION_BUFFER ||
      !(b->Desc().BindFlags & D3D11_BIND_SHADER_RESOURCE) || b->Desc().StructureByteStride == 0 ||
      desc->Buffer.NumElements == 0 ||
      static_cast<uint64_t>(desc->Buffer.FirstElement) + desc->Buffer.NumElements >
          b->Desc().ByteWidth / b->Desc().StructureByteStride) {
    return E_INVALIDARG;
  }
  *out = new ResourceView(b, desc->Buffer.FirstElement, desc->Buffer.NumElements);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreateUnorderedAccessView(ID3D11Resource* resource,
                                                            const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                            ID3D11UnorderedAccessView** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  bool fail;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    fail = Hit(gFaults.failUnorderedAccessView, gUavCalls);
  }
  if (fail) return E_OUTOFMEMORY;
  if (removed_) return DXGI_ERROR_DEVICE_REMOVED;
  Buffer* b = AsBuffer(resource);
  if (b && b->DeviceId() != id_) {
    Refuse("CreateUnorderedAccessView: a resource of another device is refused");
    return E_INVALIDARG;
  }
  if (!b || !desc || desc->Format != DXGI_FORMAT_UNKNOWN || desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER ||
      !(b->Desc().BindFlags & D3D11_BIND_UNORDERED_ACCESS) || b->Desc().StructureByteStride == 0 ||
      desc->Buffer.NumElements == 0 || desc->Buffer.Flags != 0 ||
      static_cast<uint64_t>(desc->Buffer.FirstElement) + desc->Buffer.NumElements >
          b->Desc().ByteWidth / b->Desc().StructureByteStride) {
    return E_INVALIDARG;
  }
  *out = new AccessView(b, desc->Buffer.FirstElement, desc->Buffer.NumElements);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                                                      ID3D11ComputeShader** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (removed_) return DXGI_ERROR_DEVICE_REMOVED;
  const char* bytes = static_cast<const char*>(code);
  uint32_t magic = 0, nameLength = 0;
  if (!code || length < 8) return E_INVALIDARG;
  std::memcpy(&magic, bytes, 4);
  std::memcpy(&nameLength, bytes + 4, 4);
  if (magic != kShaderMagic || length < 8 + nameLength || (length - 8 - nameLength) % 4 != 0) return E_INVALIDARG;
  const std::string entry(bytes + 8, nameLength);
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    if (!gFaults.createShaderError.empty() && gFaults.createShaderError == entry) return E_OUTOFMEMORY;
  }
  std::vector<uint32_t> words((length - 8 - nameLength) / 4);
  std::memcpy(words.data(), bytes + 8 + nameLength, words.size() * 4);
  const VkPipeline pipeline = GetPipeline(gpu_, entry, words.data(), words.size() * 4);
  if (!pipeline) return E_INVALIDARG;
  *out = new Shader(entry, pipeline, id_);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------------------
// DXGI

class Adapter : public Object<IDXGIAdapter1> {
 public:
  Adapter(const DXGI_ADAPTER_DESC1& desc, Gpu* gpu) : desc_(desc), gpu_(gpu) {}
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = desc_;
    return S_OK;
  }
  Gpu* GetGpu() const { return gpu_; }
  uint64_t DedicatedMemory() const { return desc_.DedicatedVideoMemory; }

 private:
  DXGI_ADAPTER_DESC1 desc_;
  Gpu* gpu_;
};

DXGI_ADAPTER_DESC1 Describe(const std::wstring& name, uint64_t memory, bool software) {
  DXGI_ADAPTER_DESC1 desc{};
  const size_t n = std::min<size_t>(name.size(), 127);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), desc.Description);
  desc.Description[n] = 0;
  desc.DedicatedVideoMemory = static_cast<SIZE_T>(memory);
  desc.Flags = software ? DXGI_ADAPTER_FLAG_SOFTWARE : 0;
  return desc;
}

class Factory : public Object<IDXGIFactory1> {
 public:
  Factory() {
    Vulkan& vulkan = GetVulkan();
    StandinFaults faults;
    {
      const std::lock_guard<std::mutex> hold(gFaultLock);
      faults = gFaults;
    }
    if (faults.replaceAdapters) {
      Gpu* first = vulkan.gpus.empty() ? nullptr : vulkan.gpus.front().get();
      for (const StandinAdapter& a : faults.adapters) {
        adapters_.push_back({Describe(a.name, a.dedicatedMemory, a.software), first});
      }
      return;
    }
    // The Vulkan devices appear as hardware adapters, Mesa's software device included: on these machines it is
    // the GPU the code under test is meant to find.
    for (const auto& gpu : vulkan.gpus) {
      const std::string& n = gpu->name;
      adapters_.push_back({Describe(std::wstring(n.begin(), n.end()), gpu->localBytes, false), gpu.get()});
    }
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
    *out = new Adapter(adapters_[index].first, adapters_[index].second);
    return S_OK;
  }

 private:
  std::vector<std::pair<DXGI_ADAPTER_DESC1, Gpu*>> adapters_;
};

bool SameIid(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

}  // namespace

ID3DBlob* MakeBlob(const std::vector<char>& bytes) { return new Blob(bytes); }

bool InjectedCompileError(const char* entryPoint) {
  const std::lock_guard<std::mutex> hold(gFaultLock);
  return !gFaults.compileError.empty() && gFaults.compileError == entryPoint;
}

bool ApproximateDivisionAsked() {
  const std::lock_guard<std::mutex> hold(gFaultLock);
  return gFaults.approximateDivision;
}

void SetStandinFaults(const StandinFaults& faults) {
  const std::lock_guard<std::mutex> hold(gFaultLock);
  gFaults = faults;
  gDeviceCalls = gBufferCalls = gSrvCalls = gUavCalls = gMapCalls = 0;
}

std::vector<std::string> TakeStandinRefusals() {
  const std::lock_guard<std::mutex> hold(gFaultLock);
  std::vector<std::string> taken;
  taken.swap(gRefusals);
  return taken;
}

StandinCounts GetStandinCounts() {
  StandinCounts c;
  c.liveBuffers = gLiveBuffers;
  c.liveViews = gLiveViews;
  c.liveDevices = gLiveDevices;
  c.dispatches = gDispatches;
  c.maps = gMaps;
  return c;
}

std::string StandinVulkanDeviceName() {
  Vulkan& vulkan = GetVulkan();
  return vulkan.gpus.empty() ? std::string() : vulkan.gpus.front()->name;
}

}  // namespace d3d11standin

using namespace d3d11standin;

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  if (!SameIid(riid, IDXGIFactory1::kIid)) return E_NOINTERFACE;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    if (gFaults.noFactory) return E_FAIL;
  }
  *factory = static_cast<IDXGIFactory1*>(new Factory());
  return S_OK;
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** ppContext) {
  if (ppDevice) *ppDevice = nullptr;
  if (ppContext) *ppContext = nullptr;
  auto* adapter = dynamic_cast<Adapter*>(pAdapter);
  // As on Windows: an explicit adapter needs the unknown driver type, and only the compute-capable levels are known.
  if (!adapter || type != D3D_DRIVER_TYPE_UNKNOWN || software || sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  bool fail, old;
  {
    const std::lock_guard<std::mutex> hold(gFaultLock);
    fail = gFaults.failDevice >= 0 && gDeviceCalls++ >= gFaults.failDevice;
    old = gFaults.noFeatureLevel11_1;
  }
  D3D_FEATURE_LEVEL chosen = D3D_FEATURE_LEVEL_11_0;
  bool any = levels == nullptr;
  for (UINT i = 0; levels && i < levelCount; ++i) {
    if (levels[i] == D3D_FEATURE_LEVEL_11_1 && old) return E_INVALIDARG;
    if (levels[i] == D3D_FEATURE_LEVEL_11_1 || levels[i] == D3D_FEATURE_LEVEL_11_0) {
      if (!any) chosen = levels[i];
      any = true;
    }
  }
  if (!any) return DXGI_ERROR_UNSUPPORTED;
  if (fail) return DXGI_ERROR_UNSUPPORTED;
  Gpu* gpu = adapter->GetGpu();
  if (!gpu || !MakeGpu(*gpu)) return DXGI_ERROR_UNSUPPORTED;
  auto* device = new Device(*gpu, adapter->DedicatedMemory());
  if (!device->Start()) {
    device->Release();
    return E_OUTOFMEMORY;
  }
  if (level) *level = chosen;
  if (ppContext) {
    *ppContext = device->Immediate();
    (*ppContext)->AddRef();
  }
  if (ppDevice) {
    *ppDevice = device;
  } else {
    device->Release();
  }
  (void)flags;
  return S_OK;
}
