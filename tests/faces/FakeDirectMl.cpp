// A stand-in DirectML library: the loader only needs a file by that name that loads.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int FakeDirectMlVersion() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int FakeDirectMlVersion() { return 1; }
#endif
