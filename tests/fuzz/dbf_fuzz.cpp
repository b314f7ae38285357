// libFuzzer entry of the dbf target; the body is in dbf_body.cpp.
#include "tests/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return morv::fuzz::dbf::FuzzOne(data, size);
}
