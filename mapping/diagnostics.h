// What a mapping reader or writer could not do, as readable sentences.
// Readers never throw and never stop at damage: they skip what they cannot
// read and note it here.
#pragma once

#include <string>
#include <vector>

namespace morv {

struct MappingDiagnostics {
  std::vector<std::string> messages;

  void add(std::string message) { messages.push_back(std::move(message)); }
  bool empty() const { return messages.empty(); }
  // All messages, one per line.
  std::string text() const {
    std::string out;
    for (const std::string& m : messages) {
      out += m;
      out += '\n';
    }
    return out;
  }
};

// Adds to `diag` when it is given.
inline void noteDiagnostic(MappingDiagnostics* diag, std::string message) {
  if (diag != nullptr) diag->add(std::move(message));
}

}  // namespace morv
