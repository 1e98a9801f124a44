// The walls a decoder worker puts up around itself before its first request.
#pragma once

#include <cstdint>

namespace vantile::decoding {

// Ends the worker with the window process, closes every descriptor above
// the socket, and loads what opens files (Qt's image plugins, the time
// zone) while files can still be opened. Colour transforms are built when
// a picture first needs one: one built ahead makes the next no cheaper.
void PrepareWorker();

// No new privileges, the system-call allow-list, no file-system access,
// the address-space, descriptor and core limits. Gives the Protection bits
// that took effect; what the kernel does not offer is left out.
std::uint32_t ApplySandbox(std::int64_t limitBytes);

} // namespace vantile::decoding
