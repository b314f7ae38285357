// Flags that decide whether an input is deleted after its conversion.  The
// conversion run and the field rules raise them; the run loop reads them
// when it disposes of the input.
#pragma once

namespace morv {

struct DispositionFlags {
  bool keepOnce = false;  // a failed condition with action K; cleared by the next disposal
  bool keepByRule[2] = {false, false};  // the two field-rule keep flags
};

}  // namespace morv
