#include "engine/output/convert.h"

#include "engine/run/pass_state.h"

namespace morv {

int convertInput(PassState& pass, std::string_view inputPath, const ConvertRequest& request) {
  (void)inputPath;
  (void)request;
  pass.output.discardOutput = false;
  pass.output.conditionFlag = false;
  pass.output.fileExistStop = false;
  pass.output.outputFailed = false;
  pass.output.outputPath.clear();
  return kConvertNothing;
}

int finishCombinedOutput(PassState& pass) {
  (void)pass;
  return 0;
}

}  // namespace morv
