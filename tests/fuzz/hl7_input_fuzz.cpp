// libFuzzer entry of the hl7_input target; the body is in hl7_input_body.cpp.
#include "tests/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return morv::fuzz::hl7::FuzzOne(data, size);
}
