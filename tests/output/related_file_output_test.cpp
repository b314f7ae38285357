// Related files written by the conversion in place of a field's value: XML
// elements open and close around them, a failed one leaves no output, and a
// published output remembers the file for the input's disposal.
#include <gtest/gtest.h>

#include "engine/output/field_writers.h"
#include "engine/transform/encoding_keywords.h"
#include "tests/support/conversion_fixture.h"

namespace morv::test {
namespace {

TEST(RelatedFileOutput, TheEmbeddingStandsInTheFieldsElementAndTheFileWaitsForItsInput) {
  ConversionFixture fx;
  std::string text = mappingHeader(3);
  text += fieldSection("PID_3", 20, "", "MRN") +
          fieldSection("IMG", 20, "OUTPUTRELATEDINPUTFILE2HEXBACKUP=DAT", "Image");
  ASSERT_TRUE(fx.load(text));
  RegisterEncodingKeywords(fx.pass.mapping.keywords);
  fx.temp.write("IN1.DAT", "AB");
  const std::string in = fx.input({{"PID_3", "1"}, {"IMG", ""}});
  ASSERT_EQ(fx.convert(in), kConvertDone);
  EXPECT_EQ(fx.temp.read("OUT/OUT.TXT"),
            "<?xml version=\"1.0\"?>\r\n<HL7Message>\r\n   <MRN>1</MRN>\r\n"
            "   <Image>4142</Image>\r\n</HL7Message>\r\n");
  // Not deleted by the conversion: it goes when its input is deleted.
  EXPECT_TRUE(fx.temp.exists("IN1.DAT"));
  ASSERT_EQ(fx.pass.output.carriedRelatedFiles.size(), 1u);
  EXPECT_EQ(fx.pass.output.carriedRelatedFiles[0].inputPath, in);
  EXPECT_TRUE(fx.pass.output.carriedRelatedFiles[0].file.backup);
}

TEST(RelatedFileOutput, AMissingRelatedFileLeavesNoOutputAndMarksItFailed) {
  ConversionFixture fx;
  std::string text = mappingHeader(1, "output_separator = =\n");
  text += fieldSection("IMG", 20, "OUTPUTRELATEDINPUTFILE2B64=DAT");
  ASSERT_TRUE(fx.load(text));
  RegisterEncodingKeywords(fx.pass.mapping.keywords);
  const std::string in = fx.input({{"IMG", "v"}});
  EXPECT_EQ(fx.convert(in), kConvertNothing);
  EXPECT_TRUE(fx.pass.output.outputFailed);
  EXPECT_TRUE(fx.outputs().empty());
  EXPECT_TRUE(fx.pass.output.carriedRelatedFiles.empty());
}

}  // namespace
}  // namespace morv::test
