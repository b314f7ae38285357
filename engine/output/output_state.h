// State of the conversion run that outlives one conversion: the combined
// output, the base-36 naming counter, the remembered in-progress characters,
// the output position of the per-field writers.  Owned by the pass; the
// conversion run adds what it needs here.
#pragma once

namespace morv {

struct OutputPassState {};

}  // namespace morv
