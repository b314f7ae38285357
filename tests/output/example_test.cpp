// The shipped example interface: the ADT samples converted through the HL7
// reader's pre-pass and the conversion run, the HL7 outputs checked by an
// independent HL7 parser (python3-hl7), the name-value outputs line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/input/input_reader.h"
#include "tests/support/conversion_fixture.h"

namespace morv::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string exampleDir() { return std::string(MORV_SOURCE_DIR) + "/examples/adt"; }

// Converts every sample with the example mapping `mappingFile`; returns the
// outputs in sample order.
std::vector<std::string> convertSamples(ConversionFixture& fx, const std::string& mappingFile,
                                        const std::string& outputName, int naming) {
  std::vector<std::string> outputs;
  if (!fx.load(readFile(exampleDir() + "/" + mappingFile), outputName, naming)) return outputs;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "ADT" + std::to_string(i) + ".HL7";
    fx.temp.write(name, readFile(exampleDir() + "/samples/" + name));
    EXPECT_GT(BuildFieldTable(fx.pass.mapping), 0);
    EXPECT_EQ(ReadInputLayout(readerContext(fx.pass), fx.pass.mapping.inputLayout(), fx.temp.file(name)), ReadOutcome::kRead);
    EXPECT_EQ(fx.convert(fx.temp.file(name)), kConvertDone) << name;
    outputs.push_back(fx.pass.output.outputPath);
  }
  return outputs;
}

TEST(ExampleTest, HL7OutputsParseWithAnIndependentReader) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  ConversionFixture fx;
  const auto outputs = convertSamples(fx, "ADT.txt", "ADT.HL7", kNamingExtension);
  ASSERT_EQ(outputs.size(), 5u);
  // The script prints, per output, the fields the mapping carries over; the
  // same script run on the input must print the same, with the family name
  // upper-cased by its rule (the samples are upper case already).
  const std::string script = fx.temp.file("check.py");
  fx.temp.write("check.py",
                "import sys, hl7\n"
                "for path in sys.argv[1:]:\n"
                "    m = hl7.parse(open(path, newline='').read().replace('\\r\\n', '\\r'))\n"
                "    segs = [str(s[0]) for s in m]\n"
                "    pid, pv1, msh = m.segment('PID'), m.segment('PV1'), m.segment('MSH')\n"
                "    print(','.join(segs), msh[3], msh[9][0][1], msh[10], pid[3][0][0], pid[5][0][0],\n"
                "          pid[5][0][1], pid[7], pid[8], pid[11][0][2], pv1[2], pv1[3][0][0],\n"
                "          pv1[7][0][1], pv1[19], pv1[44])\n");
  std::string args;
  for (int i = 1; i <= 5; ++i) args += " " + fx.temp.file("ADT" + std::to_string(i) + ".HL7.orig");
  for (int i = 1; i <= 5; ++i) {
    fs::copy_file(exampleDir() + "/samples/ADT" + std::to_string(i) + ".HL7",
                  fx.temp.file("ADT" + std::to_string(i) + ".HL7.orig"));
  }
  auto runScript = [&](const std::string& files) {
    std::string out;
    FILE* p = popen(("/usr/bin/python3 " + script + files + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
  };
  std::string outFiles;
  for (const std::string& o : outputs) outFiles += " " + o;
  const std::string expected = runScript(args);
  ASSERT_NE(expected.find("MSH,EVN,PID,PV1 HIS A01 MSG1000 400100 SMITH ANNA 19500110 F"),
            std::string::npos)
      << expected;
  EXPECT_EQ(runScript(outFiles), expected);
}

TEST(ExampleTest, NameValueOutputsCarryTheMappedFields) {
  ConversionFixture fx;
  const auto outputs = convertSamples(fx, "NVP.txt", "*.TXT", kNamingName);
  ASSERT_EQ(outputs.size(), 5u);
  EXPECT_EQ(readFile(outputs[0]),
            "MessageID=MSG1000\r\nEvent=A01\r\nPatientID=400100\r\nLastName=SMITH\r\n"
            "FirstName=ANNA\r\nBirthDate=19500110\r\nSex=F\r\nWard=CCU\r\nBed=A\r\n"
            "VisitNumber=V55000\r\n");
}

}  // namespace
}  // namespace morv::test
