# Linux on 64-bit little-endian PowerPC (scripts/setup-ppc64le.sh prepares
# the compiler, qemu and the ppc64el root).
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(DGRAMLINK_CROSS_TRIPLET powerpc64le-linux-gnu)
set(DGRAMLINK_CROSS_DEB_ARCH ppc64el)
set(DGRAMLINK_CROSS_LOADER lib64/ld64.so.2)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
