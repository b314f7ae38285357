// Mapping fixtures written in the text form, shared by the mapping tests.
#pragma once

#include <string>
#include <vector>

#include "mapping/mapping_text.h"
#include "mapping/save.h"

namespace morv::testing {

// A mapping that uses every block and both input sets.
inline const char kFullMappingText[] = R"(; every block, both input sets
[mapping]
segments = MSH,PID,OBR,OBX,
segment_repeats = 1,0,2,300
display_layout = [PID_3]Patient,20
store_path = C:\DB\LAB.DBF
store_kind = mysql
store_password = yes
dont_add_record = yes
sql_user = zivorov
sql_password_stored = abcC(127)
sql_shift_key = 1234567
sql_database = labdb
sql_table = results
one_page = 25
minimum_cpu_usage = 12
minimum_cpu_usage_on = yes
siemens_flag_directory = yes
xml_version = 1.0
xml_record_tag = Record
xml_document_tag = Doc
replace_from = C(9)
replace_to = C(32)

[inbound]
input_path = C:\IN\*.HL7
output_path = C:\OUT\
template_path = C:\TPL\A.TPL
share_folder = \\srv\share\
copy_input_to = C:\COPY\[SAMENAME]
copy_output_to_1 = C:\C1\
copy_output_to_2 = C:\C2\
input_layout = 3
output_format = 2
write_out = yes
input_separator = C(124)
output_separator = C(59)  ; a ";" after a blank begins a comment
delimited_open = "
delimited_separator = a;b
delimited_close = "
group_header = HEADC(13)C(10)
group_trailer = C(0)
record_separator = C(13)C(10)
separator_length = 2
record_bytes = 512
record_lines = 3
ignore_first_lines_count = 1
split_by_separator = yes
ignore_first_lines = yes
upper_case = yes
group_output_files = yes
copy_output_file = yes
copy_input_file = yes
unicode_output = yes
xml_empty_tag_pair = yes
dont_overwrite = yes

[outbound]
input_path = [MQ]QUEUE1
output_path = C:\OUT2\
input_layout = 1
output_format = 0
input_encoding = |^~\&
title_case = yes
delete_record_after_writing_out = yes
input_is_multiple_records = yes
split_by_bytes = yes
sub_dir = yes
xml_empty_tag_short = yes

[field MSH_10]
length = 20
label = Control ID
roles = key, write_out_in, display
rules in =
    FIELDHEADING2=Head
    SQLKEYGROUP_1_2=x
    OUTNAME1[3]=a
    OUTNAME1[5]=b
conditions in =
    NotEmpty
    SEG_Empty
    OR_EqualTo=A
    UseOutBoundInput=2

[field PID_3]
label = [HL7TEMPLATE]Patient
roles = index, write_out_out, editable
label_length = 7
rules in =
    NVPMultiOBX=first
    IFKEYEMPTYUSETHISINDEX2UPDATE
rules out =
    NVPMultiOBX=C(0)
    SQLDATATYPE=INTEGER
    MAKEANOTE
    OUTNAME2[7]=c
conditions out =
    GotoOffset=100
    SearchFor[1]=X
    GreaterThan=5

[field OBX_5]
length = 200
rules in = DontCare=INPUTFILE
conditions in =
    C(0)
    NotEmpty

[custom icon]
0001020304FF
)";

// Parses `text` and builds the mapping bytes saved as `name`.
inline bool buildBytes(const std::string& text, std::string* out, MappingDiagnostics* diag,
                       const std::string& name = "FIX.MPR") {
  MappingFile document;
  std::vector<FieldSources> sources;
  if (!parseMappingText(text, &document, &sources, diag)) return false;
  SaveOptions options;
  options.requireKeyField = false;
  return buildMappingBytes(document, sources, name, options, out, diag);
}

inline MappingFile buildMapping(const std::string& text, MappingDiagnostics* diag = nullptr) {
  std::string bytes;
  MappingDiagnostics local;
  if (!buildBytes(text, &bytes, diag != nullptr ? diag : &local)) return MappingFile();
  return MappingFile::parse(bytes, diag);
}

}  // namespace morv::testing
