// The engine-wide variables that field rules set and read: VV_1..VV_15,
// WW_1..WW_30, the file-backed FF_1..FF_100 (their present flags; the
// contents live in small files beside the mapping), the kept input and its
// two keep slots, the TEST keywords' flag, and the text given with the /I
// switch.  One instance lives in the pass's MappingContext; the run clears
// what is per input at the start of each conversion.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace morv {

struct RuleVariables {
  static constexpr int kVvCount = 15;
  static constexpr std::size_t kVvWidth = 100;
  static constexpr int kWwCount = 30;
  static constexpr std::size_t kWwWidth = 250;
  static constexpr int kFfCount = 100;
  static constexpr int kFfExpandable = 30;  // expansions reach FF_1..FF_30 only
  static constexpr std::size_t kKeptWidth = 250;
  static constexpr std::size_t kKeepSlotWidth = 50;

  std::array<std::string, kVvCount> vv;  // vv[n - 1] is VV_n
  std::array<std::string, kWwCount> ww;  // ww[n - 1] is WW_n
  // Present flags of FF_n (ffPresent[n - 1]); the contents are cached here
  // after the first read so an expansion does not reopen the file.
  std::array<bool, kFfCount> ffPresent{};
  std::array<std::string, kFfCount> ff;
  // WW_ and FF_ in expansions.  No mapping setting stores this switch, so
  // the extended table is always on.
  bool extendedTable = true;

  std::string keptInput;                    // KEEPINPUTFORLATERUSE, read by GETKEEP
  std::array<std::string, 2> keepSlots;     // KEEPCURRENTINPUT_0 / _1
  bool testFlag = false;                    // TESTCONTAIN / TESTINPUTSEARCH / TESTFLAGRESET
  std::string slashIText;                   // the text given with the /I switch
};

}  // namespace morv
