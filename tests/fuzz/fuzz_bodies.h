// The bodies of the fuzz targets: each takes one fuzz input and returns 0,
// or aborts on a broken promise of the code it drives.  libFuzzer calls them
// from tests/fuzz/*_fuzz.cpp; the replay test feeds them the committed seeds
// and findings in the normal run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morv::fuzz {
namespace hl7 {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
namespace text {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
namespace dbf {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
namespace loaders {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
}  // namespace morv::fuzz
