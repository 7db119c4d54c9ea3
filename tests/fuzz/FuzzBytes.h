// The fuzz inputs are read front to back as plain values, with zeros once the bytes run out, so that the seed
// writer can lay a meaningful input out field by field and the fuzzer's mutations map onto fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace brivana::fuzz {

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <class T>
  T Take() {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    T value{};
    const size_t n = std::min(sizeof(T), size_ - pos_);
    std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }
  // A value in [0, count) (0 when count is 0).
  uint32_t Below(uint32_t count) { return count == 0 ? 0 : Take<uint8_t>() % count; }
  bool Flag() { return (Take<uint8_t>() & 1) != 0; }
  // The bytes not read yet.
  const uint8_t* Rest() const { return data_ + pos_; }
  size_t RestSize() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FuzzWriter {
 public:
  template <class T>
  FuzzWriter& Put(T value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
    return *this;
  }
  FuzzWriter& Append(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// Fills n values of type T from the rest of the input, repeating it when it is shorter (zeros when there is none):
// model tensors are far larger than a fuzz input.
template <class T>
std::vector<T> Repeated(const uint8_t* data, size_t size, size_t n) {
  std::vector<T> out(n);
  if (size == 0) return out;
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  const size_t total = n * sizeof(T);
  for (size_t i = 0; i < total; ++i) bytes[i] = data[i % size];
  return out;
}

}  // namespace brivana::fuzz
