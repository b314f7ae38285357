// State of the input readers that lives for a whole pass (buffers that only
// grow, the cell table, splitting progress).  Owned by the pass; the readers
// add what they need here.
#pragma once

namespace morv {

struct InputPassState {};

}  // namespace morv
