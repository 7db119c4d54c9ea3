// main() of the test programs that load the real ONNX Runtime. The runtime keeps threads of its own that the
// plug-in never stops, since it never releases the runtime (a host process does not either). Returning from main
// would run the static destructors, the runtime's among them, while those threads may still read what they tear
// down: an address sanitizer build reported exactly that as a use after free, now and then, after every test had
// passed. These programs end the way a host process ends instead: results flushed and the leak check done, then
// out without tearing statics down under running threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // exits with the leak checker's code when something leaked
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
