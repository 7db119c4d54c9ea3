# Debian's stb headers (libstb-dev), for the picture reader and writer of the tool and the tests, in both builds. The
# Windows cross compiler does not search the host's include folder, and putting that folder on its path would mix
# the host's C library into the build, so the two headers are copied into the build tree and only that folder goes on
# the path.
find_path(BRIVANA_STB_DIR stb/stb_image.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY "${BRIVANA_STB_DIR}/stb/stb_image.h" "${BRIVANA_STB_DIR}/stb/stb_image_write.h"
     DESTINATION "${CMAKE_BINARY_DIR}/stb/stb")
add_library(brivana_stb INTERFACE)
target_include_directories(brivana_stb SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/stb")
