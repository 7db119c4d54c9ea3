// Scoped access to host suites: acquired through in_data->pica_basicP, released in the destructor, so a suite is
// given back on every path, also when an exception passes.
#pragma once

#include <exception>

#include "AE_Effect.h"
#include "SPBasic.h"

namespace brivana {

// Thrown when a required suite cannot be acquired; carries the SDK's missing-suite error (A_Err_MISSING_SUITE).
class SuiteError : public std::exception {
 public:
  explicit SuiteError(A_long error) : error_(error) {}
  A_long error() const { return error_; }
  const char* what() const noexcept override { return "Not able to acquire AEFX Suite."; }

 private:
  A_long error_;
};

// Acquires name/version or reports the missing suite to the user (out_data, when present) and throws SuiteError.
const void* AcquireSuiteOrThrow(const PF_InData* in_data, PF_OutData* out_data, const char* name, int32 version);
void ReleaseSuite(const PF_InData* in_data, const char* name, int32 version);

template <typename Suite>
class ScopedSuite {
 public:
  ScopedSuite(const PF_InData* in_data, PF_OutData* out_data, const char* name, int32 version)
      : in_data_(in_data),
        name_(name),
        version_(version),
        suite_(static_cast<const Suite*>(AcquireSuiteOrThrow(in_data, out_data, name, version))) {}
  ~ScopedSuite() { ReleaseSuite(in_data_, name_, version_); }
  ScopedSuite(const ScopedSuite&) = delete;
  ScopedSuite& operator=(const ScopedSuite&) = delete;

  const Suite* operator->() const { return suite_; }
  const Suite& get() const { return *suite_; }

 private:
  const PF_InData* in_data_;
  const char* name_;
  int32 version_;
  const Suite* suite_;
};

}  // namespace brivana
