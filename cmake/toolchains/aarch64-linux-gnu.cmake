# Linux on 64-bit ARM (scripts/setup-aarch64.sh prepares the compiler, qemu
# and the arm64 root).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DGRAMLINK_CROSS_TRIPLET aarch64-linux-gnu)
set(DGRAMLINK_CROSS_DEB_ARCH arm64)
set(DGRAMLINK_CROSS_LOADER lib/ld-linux-aarch64.so.1)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
