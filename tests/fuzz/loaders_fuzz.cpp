// libFuzzer entry of the loaders target; the body is in loaders_body.cpp.
#include "tests/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return morv::fuzz::loaders::FuzzOne(data, size);
}
