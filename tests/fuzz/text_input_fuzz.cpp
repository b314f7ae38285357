// libFuzzer entry of the text_input target; the body is in text_input_body.cpp.
#include "tests/fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return morv::fuzz::text::FuzzOne(data, size);
}
