// The one place where the Linux and the macOS builds of the library differ.
//
// The flavour follows the target unless the build forces one (DGRAMLINK_FLAVOUR_LINUX
// or DGRAMLINK_FLAVOUR_MACOS), so that the macOS behaviour can be built and tested on
// Linux too. The system's constants and structure sizes always come from the
// system's own headers; only behaviour that we choose per platform lives here.
#pragma once

#if defined(DGRAMLINK_FLAVOUR_LINUX) && defined(DGRAMLINK_FLAVOUR_MACOS)
#error "choose one flavour"
#endif
#if !defined(DGRAMLINK_FLAVOUR_LINUX) && !defined(DGRAMLINK_FLAVOUR_MACOS)
#if defined(__APPLE__)
#define DGRAMLINK_FLAVOUR_MACOS 1
#else
#define DGRAMLINK_FLAVOUR_LINUX 1
#endif
#endif

namespace dgramlink::platform {

enum class Flavour { linux_build, macos_build };

#if defined(DGRAMLINK_FLAVOUR_MACOS)
inline constexpr Flavour flavour = Flavour::macos_build;
#else
inline constexpr Flavour flavour = Flavour::linux_build;
#endif

// receiveGpperfmon: the macOS agent's NodeMetric has no packetType field, so that
// build does not look it up.
inline constexpr bool gpperfmon_looks_up_packet_type = flavour == Flavour::linux_build;

// receiveGpperfmon: once a datagram has been asked for, the macOS build hands the
// record back on every path; the Linux build returns null unless it decoded an
// executor record or met a wrong version.
inline constexpr bool gpperfmon_returns_record_on_every_path = flavour == Flavour::macos_build;

}  // namespace dgramlink::platform
