#include "engine/rules/condition_list.h"

namespace morv {

int CheckFieldConditions(PassState&, const FieldTableEntry&, std::string_view, char* action) {
  if (action) *action = 0;
  return 1;
}

bool WildMatch(std::string_view, std::string_view) { return false; }

}  // namespace morv
