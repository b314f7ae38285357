// Argument forms and one-line meanings of the keyword table's rows.  Each
// family documents its keywords in full in docs/keywords/<family>.md; these
// lines are what `morvmap keywords` and docs/mapping.md show.
#include "tools/morvmap/keyword_notes.h"

#include <algorithm>
#include <iterator>

#include "engine/rules/keyword_registry.h"

namespace morv::tools {
namespace {

// Each row holds a name, an argument form and a one-line meaning; a dash stands where no argument
// form is listed. Rows are found by exact name, so their order here does not set the table order:
// keywordTableText walks allKeywords() and fetches each row by name. A row whose name matches no
// spec is never printed by keywordTableText, though allKeywordNotes still returns it. Names
// compare byte for byte, so case counts: "DontCare" and "NVPMultiOBX" match only specs spelled
// exactly so. The array has static lifetime, which the span from allKeywordNotes relies on.
constexpr KeywordNote kNotes[] = {
    {"2NDREADMAPSTOP4BIGFILE", "—", "ends the rule in the second-read pass of a large input (device converters)"},
    {"KM_BARDEPXML2HL7", "sub-mapping text", "device converter: cath-lab departure XML to HL7; ends a sub-mapping pass"},
    {"MOVEINPUTONLYIFRECORDEXISTS", "—", "the input is moved on only when its record is in the record store"},
    {"DONTAUTOTRIMCRLF", "—", "from now on the trailing trim after a rule stops at the first trailing CR or LF"},
    {"IFTHISKEYNOTEMPYMOVEINPUTTOWW_29", "—", "when this key is not empty the input is moved to the folder held in WW_29"},
    {"GETOUTPUTFILENAME", "—", "the value becomes the path of this conversion's output under its final name"},
    {"QUERYACK4RX", "—", "steers an HL7 acknowledgement query of the run"},
    {"IMUGENASSHP_BAB", "—", "device converter (Imugen); recognised, no effect without the converter"},
    {"DontCare", "text with INPUTFILE..., DBFIELD:name, variables", "the value becomes the expanded argument (input file name forms, a stored field, variables)"},
    {"GETHL7TEMPLATELINE", "—", "the value becomes the current HL7 template line of the run"},
    {"DONTWRITEOUTIFVALUENOTCHANGE", "—", "an existing record's unchanged value is not written out again"},
    {"USEREPEATLINE4TEMPLATE", "template name prefix (optional)", "switches the run to repeat-line templates; the argument picks the HL7 template entry"},
    {"QUERRY4SENSORHL7ACK", "—", "HL7 input: acknowledgement query for a sensor feed"},
    {"QUERYDBNOTFOUND", "—", "steers the run when the record is not in the record store"},
    {"STOPWRITEOUT", "—", "stops writing outputs for this input"},
    {"GETCONTAINFROMFILE", "file path (forms +, DEL, SEPARATOR, CUTLINES)", "reads a file's content into the value"},
    {"RETURNIFSTARTWITH", "alternatives a{?b", "when the value begins with one of the alternatives, the rest of the rule is skipped"},
    {"IFSTR", "IFSTREQUAL[a,b] (NOTEQUAL, GREATER, LESS) = text", "compares two expanded operands as texts; when true the value becomes the argument (ELSE follows)"},
    {"IFNUM", "IFNUMEQUAL[a,b] (NOTEQUAL, GREATER, LESS) = text", "compares two expanded operands as numbers; when true the value becomes the argument (ELSE follows)"},
    {"REPLACEPATHFILE", "path", "replaces the path of a file named by the value"},
    {"REPLACEVALUE4THIS", "replacement", "output templates: the value replaces a placeholder of this field"},
    {"REPLACEVALUE4FILEKEEP2", "file path", "output templates: placeholder replacement from a file, kept (second form)"},
    {"REPLACEVALUE4FILEKEEP", "file path", "output templates: placeholder replacement from a file, kept"},
    {"REPLACEVALUE4FILE2", "file path", "output templates: placeholder replacement from a file (second form)"},
    {"REPLACEVALUE4FILE", "file path", "output templates: placeholder replacement from a file"},
    {"UPDATEEVENEMPTY", "—", "an empty value is written into the record's column too"},
    {"OBSERVATIONRESULTSTATUS", "status letter", "HL7 output: the OBX result status of generated segments"},
    {"VV_", "VV_n = text", "sets variable VV_n (1-15, 100 characters) from the expanded argument"},
    {"WW_", "WW_n = text", "sets variable WW_n (1-30, 250 characters) from the expanded argument"},
    {"FF_", "FF_n = text", "sets file-backed variable FF_n (1-100) from the expanded argument"},
    {"GETVALUEOFSEQUENCESEGMENT_", "segment name", "the value of the named HL7 segment of the current sequence"},
    {"XMLTAGFORTHISFIELD", "tag", "wraps the final value as <tag>value</tag>"},
    {"IFRECORDNOTFOUNDSTOPWRITEOUT", "—", "a record not in the record store stops writing out this record"},
    {"MESSAGEQUEUELABEL", "label", "read by the run (message queue label); the value is left alone"},
    {"USETEMPLATEFIX", "template path", "fills the report template (fixed form) with this field"},
    {"USETEMPLATE", "template path", "fills the report template with this field"},
    {"UPDATESTATUSAFTERTX", "—", "updates the record's status after it was sent"},
    {"UPDATEDBVALUEAFTER4WRITEOUT", "—", "writes the value into the record's column at once, after the output"},
    {"READINMULTIOBX_5GROUP", "—", "HL7 output: reads grouped multiple OBX values"},
    {"READINMULTIOBX_5", "—", "HL7 output: reads multiple OBX values"},
    {"IFNEWRECORDEXCLUDE", "prefix a{?b", "a new record whose value begins with the argument is dropped (\"New Record, Excluded\")"},
    {"ELSE", "text", "when no IF keyword fired, the value becomes the expanded argument"},
    {"GETINPUTFILENAME", "pattern IN*, *IN, IN**, **IN", "composes the value from the input file name"},
    {"NEWFILE4REPEATHL7SEGMENTS", "—", "HL7 output: a new output file for each repeated segment group"},
    {"REPLACEHL7SEGMENT", "segment", "HL7 output: replaces a segment of the template"},
    {"ONEPATIENTMANYTESTSTHISDESC", "field", "record store: one patient, many tests, newest first by this field"},
    {"ONEPATIENTMANYTESTSTHIS", "field", "record store: one patient, many tests, ordered by this field"},
    {"ONEPATIENTMANYTESTSDESC", "—", "record store: one patient, many tests, newest first"},
    {"ONEPATIENTMANYTESTS", "—", "record store: one patient, many tests"},
    {"IFTHISKEYEMPTYUPDATEALLONKEYNOADD", "key field", "empty key: update all rows by the other key, never add"},
    {"IFTHISKEYEMPTYUPDATEALLONKEY", "key field", "empty key: update all rows by the other key named in the argument"},
    {"IFTHISKEYEMPTYUPDATEALLONOTHERSNOADD", "—", "empty key: update all rows by the first key, never add"},
    {"IFTHISKEYEMPTYUPDATEALLON", "—", "empty key: update all rows by the first key"},
    {"DONTTAKEIFFIRSTCHARS", "text", "a value beginning with the argument is emptied and the rest of the rule skipped"},
    {"PHONEFORMAT", "picture", "formats a phone number by the picture"},
    {"SAMEASBEFOREFLAG", "—", "sets the run's same-as-before switch when the stored value equals the final value"},
    {"APPENDIFNOTSAMEASBEFORE", "—", "appends the value to the stored one when it differs"},
    {"IFKEEPINPUT[", "IFKEEPINPUT[v] = text", "when the kept input begins with v, the value becomes the argument"},
    {"ACHIEVEOUTPUTDEBITCREDIT_", "—", "steers debit/credit outputs of the run"},
    {"KEEPCURRENTINPUT_", "KEEPCURRENTINPUT_0 or _1", "keeps the value (50 characters) in keep slot 0 or 1"},
    {"KEEPINPUTFORLATERUSE", "—", "keeps the current value as the kept input for later fields"},
    {"IFEMPTYGETKEEPINPUT", "—", "an empty value becomes the kept input"},
    {"FILE2DIRECTORYTEMPLATE", "dictionary path", "looks the value up (folder mode); the result is the template output's folder"},
    {"FILE2DIRECTORY4CONTENT", "dictionary path", "looks the value up (folder mode); the result is the written content's folder"},
    {"FILE2DIRECTORY", "dictionary path", "looks the value up (folder mode); the result becomes the output folder"},
    {"FILTERMAPDIR", "folder", "sub-mappings: the folder of the filter mappings (device converters)"},
    {"FILTERMAPUNIQUE", "—", "sub-mappings: one filter mapping only (device converters)"},
    {"NOMULTIMAPS", "—", "sub-mappings: no multiple mappings (device converters)"},
    {"DICTIONARYNAME", "name", "the engine-wide dictionary name"},
    {"USEDICTIONARY", "dictionary path", "the value is replaced by its dictionary entry (or the ELSE entry)"},
    {"INSERTFILE2OUTPUT", "file path", "inserts a file into the output"},
    {"XMLFIELDATTRIBUTE", "attribute", "XML output: the field becomes an attribute of the element"},
    {"OBXCOUNTER", "—", "HL7 output: the value becomes the next OBX set ID"},
    {"COUNTER_", "COUNTER_n = v", "sets output counter n (0-2) so that its next <Counter_n> gives v"},
    {"CASEOFF", "—", "turns the mapping's case conversion off for the rest of the run"},
    {"COMBINEDFIELDS", "template of @#{NAME}#@ references", "the value is rebuilt from stored fields"},
    {"REPLACETHIS2CATHCORDIC", "character", "cath-lab dictionary (device converters)"},
    {"DONTWRITEOUTIFDBQUALTO", "text", "drops the output when the stored value equals the argument"},
    {"DONTWRITEOUTIFQUALTO", "text", "drops the output when the value begins with the argument (empty: when the value is empty)"},
    {"IFEMPTYHOLDFLAG", "text", "record store: an empty value sets the record's hold flag"},
    {"IFNOTEMPTY", "text", "when the value (or the stored one) is not empty, it becomes the argument"},
    {"IFINPUTEMPTY", "text", "when the input value is empty, it becomes the argument"},
    {"IFEMPTY", "text", "when the value and the stored value are empty, the value becomes the expanded argument"},
    {"IFFILEEXISTSTOPDONTDELINPUT", "file path", "when the file exists, the output stops and the input is kept"},
    {"IFEQUALTHENSTOP", "text", "a value equal to the argument is emptied, the rule ends and no output is written for this input"},
    {"IFEQUALTHENSTOP-FILE", "file path", "as IFEQUALTHENSTOP with the compare texts from a file"},
    {"IFEQUALTHEN", "[v] value", "when the value equals v, it becomes the expanded argument"},
    {"ENCRYPTFIELD", "key", "encrypts the value"},
    {"MAPSPACES2SPACE", "—", "trims the value and turns every run of spaces into one space"},
    {"DECODEB64", "—", "decodes the value from Base64"},
    {"DECODE", "kind", "decodes the value (escaping forms)"},
    {"OUTPUTRELATEDINPUTFILE2B64BACKUP", "file pattern", "writes a related input file into the output as Base64, keeping a backup"},
    {"OUTPUTRELATEDINPUTFILE2HEXBACKUP", "file pattern", "writes a related input file into the output as hexadecimal, keeping a backup"},
    {"OUTPUTRELATEDINPUTFILE2B64", "file pattern", "writes a related input file into the output as Base64"},
    {"OUTPUTRELATEDINPUTFILE", "file pattern", "writes a related input file into the output"},
    {"XMLTAGSTART&END", "tag", "XML output: opens and closes an element around the value"},
    {"XMLTAGEND", "tag", "XML output: closes an element after the value"},
    {"XMLTAGSTART", "tag", "XML output: opens an element before the value"},
    {"XMLTAG", "tag", "XML output: the element name of the field"},
    {"ENDXMLTAG", "tag", "XML output: closing tag written after the field"},
    {"IFDBCONTAINEMPTY", "text", "when the stored value is empty, the value becomes the argument"},
    {"REPEATWRITEOUT", "count", "writes the field out that many times"},
    {"UNIQUEFORFIRSTUPDATEONLY", "—", "record store: keeps the stored value, else a new unique decimal value"},
    {"UNIQUEFORFIRSTUPDATEALPHA", "—", "record store: keeps the stored value, else a new unique base-36 value"},
    {"DONTUPDATEEVENDBEMPTY", "—", "record store: the stored value always stands, empty or not"},
    {"DONTUPDATE", "—", "record store: a non-empty stored value replaces the input's value"},
    {"NVPSEQUENCE2OBX", "—", "HL7 output: name-value sequence to OBX segments"},
    {"VALUETYPEFORNVPSEQUENCE2OBX", "value type", "the value type of the OBX segments made from a name-value sequence (default ST)"},
    {"NVPSEQUENCE2OBXRESULTSTATUS", "status letter", "the result status of the OBX segments made from a name-value sequence (default F)"},
    {"CONVERT2METRICin2cm", "—", "inches to centimetres, one decimal"},
    {"CONVERT2IMPERIALcm2in", "—", "centimetres to inches, one decimal"},
    {"CONVERT2METRIClb2kg", "—", "pounds to kilograms, one decimal"},
    {"CONVERT2IMPERIALkg2lb", "—", "kilograms to pounds, one decimal"},
    {"ADJUSTMEDREPORTTO80CHARS", "—", "reflows a lung-function report to 80-character lines (device converters)"},
    {"WRITTENOUTMORETHAN", "WRITTENOUTMORETHANn = text", "when the record's hold flag is at least n, the value becomes the argument"},
    {"IFEQUALDELETERECORDONLY", "text", "when the hold flag equals the argument, the row is deleted and no output written"},
    {"IFEQUALDELETERECORDNOW", "text", "when the hold flag equals the argument, the row is deleted at once"},
    {"IFEQUALDELETERECORD", "text", "when the hold flag equals the argument, the row is marked deleted"},
    {"WRITTENOUTMARKRECORDASDELETE", "—", "marks the row deleted once the record has been written out"},
    {"MUSTNOTEMPTYSINCEMAKEANOTE", "—", "an empty value makes a note in the log"},
    {"OUTNAME", "name (50 characters)", "the field's output name (name-value, delimited and XML outputs)"},
    {"ADDINTOPIFNOTEMPTY", "text", "a non-empty value gets the expanded text in front"},
    {"ADDINTOP", "text", "the expanded text goes in front of the value"},
    {"ADDINBOTTOM", "text", "the expanded text goes behind the value"},
    {"WRITEIN", "text", "the value becomes pending + text + value"},
    {"DT_", "DT_<in picture> = <out picture>", "reads a date/time in one picture and writes it in another (YYYYMMDD, MM/DD/YYYY, TIMESTAMP, ages)"},
    {"OUTREPEATNVPLINES2", "line template", "records a repeated name-value line template (second form)"},
    {"OUTREPEATNVPLINES", "line template", "records a repeated name-value line template"},
    {"OUTREPEATLINESGDT", "line template", "records a repeated GDT line template"},
    {"OUTREPEATLINES2", "line template", "records a repeated line template (second form)"},
    {"OUTREPEATLINES4XML", "line template", "XML output: the line template with which the field's XML value is written as repeated lines"},
    {"OUTREPEATLINES", "line template", "records a repeated line template"},
    {"MAXCHARSPERLINE[", "[n] prefix", "word-wraps the value at n characters; each line begins with the argument"},
    {"MAXCHARSPERLINEFIX[", "[n] prefix", "cuts the value into lines of n characters; each line begins with the argument"},
    {"READINLINE", "prefix", "reads to the end of the line; following lines beginning with the prefix are read on"},
    {"READINLINEALL", "alternatives", "collects every line that begins with one of the alternatives, without it"},
    {"READINMULTILINES", "alternatives", "as READINLINE; a next line beginning with an alternative continues the read"},
    {"READINUNTILCHAR", "text (count [k])", "keeps the text before the k-th match of the argument"},
    {"READINNUMOFCHARS", "n", "keeps the first n characters"},
    {"SKIPAFTERCHARLAST", "text", "keeps the text after the last match"},
    {"SKIPUNTILCHARLAST", "text", "keeps the text from the last match on"},
    {"SKIPAFTERCHAR", "text (count [k])", "keeps the text after the k-th match (empty when none)"},
    {"SKIPUNTILCHAR", "text (count [k])", "keeps the text from the k-th match on (empty when none)"},
    {"SKIPNUMOFCHARS", "n", "drops the first n characters"},
    {"STRIP", "STRIPLEADINGCHAR, STRIPENDINGCHAR, STRIPBOTHENDS = c; STRIPBOTHENDSSPACE", "strips runs of a character (or blanks) from the ends"},
    {"READINNUMERICONLY", "alternatives (extra numeric units)", "keeps only the numeric characters"},
    {"READINALPHAONLY", "alternatives", "keeps only the non-numeric characters"},
    {"READINUNTILALPHA", "alternatives", "keeps the leading run of numeric characters"},
    {"READINUNTILNUMERIC", "alternatives", "keeps the leading run of non-numeric characters"},
    {"SKIPALPHA", "—", "the value from its first numeric character on"},
    {"SKIPNUMERIC", "—", "the value from its first non-numeric character on"},
    {"MOVEFILESIFSAMENAME", "folder", "moves files of the same name as the input"},
    {"TESTFLAGRESET", "—", "clears the test flag"},
    {"TESTFLAG", "text", "when the test flag is set, the value becomes the argument"},
    {"TESTCONTAIN", "text", "sets the test flag when the value contains the argument"},
    {"TESTINPUTSEARCH", "text", "sets the test flag when the input file contains the argument"},
    {"ADJUSTPATHSLASH4DB", "—", "adjusts the folder separators of a path value for the database"},
    {"CENTERTEXT", "width", "centres the value in the width (leading blanks only)"},
    {"COUNTERFORHL7SEGMENT_1", "—", "HL7 output: the segment counter of generated segments"},
    {"HL7LINESEPARATECRLF", "—", "HL7 output: segments end with CR LF"},
    {"LINESPERPAGE", "n", "report text: lines per page"},
    {"COUNTINPUTFILELINES", "—", "the value becomes the number of lines of the input file"},
    {"COUNTINPUTFILECHARS", "—", "the value becomes the number of characters of the input file"},
    {"COUNTINPUTFIELDLINES", "—", "the value becomes the number of lines of the field text"},
    {"COUNTINPUTFIELDCHARS", "—", "the value becomes the number of characters of the field text"},
    {"COUNTINPUT", "text", "the value becomes the number of occurrences of the argument in the input"},
    {"PROVATIONHL72XMLDIC", "dictionary", "Provation HL7 to XML dictionary (device converters)"},
    {"WRITEOUTDONTUPDATEDB", "—", "the field is written out but not stored in the record store"},
    {"MILITARY2CIVILTIME", "—", "24-hour time to 12-hour time with AM/PM"},
    {"CIVIL2MILITARYTIME", "—", "12-hour time with AM/PM to 24-hour time"},
    {"IFEXACTLEN[", "[n] mask", "a value of exactly n characters is reshaped by the mask (? takes the next character)"},
    {"MUSTBEEXACTSTRING", "pattern of # & ?", "a value that does not fit the pattern becomes empty"},
    {"MUSTBENUMERIC", "—", "a value not beginning with a digit becomes empty"},
    {"MUSTBEALPHA", "—", "a value beginning with a digit becomes empty"},
    {"MUSTBELENGTH", "n", "a value not exactly n characters long becomes empty"},
    {"IFRECORDFOUND", "text", "when the record is in the record store, the value becomes the argument"},
    {"GETJULIANDATE_COUNTER", "—", "a Julian-date counter value"},
    {"UNIQUECOUNTER2", "—", "a unique counter value (second form)"},
    {"UNIQUECOUNTER", "counter file", "a unique counter value kept in a file beside the mapping"},
    {"YYYYMMDD2JULIANDATE", "—", "a YYYYMMDD date to its Julian date"},
    {"IFLENLESSTHANPREFIX[", "[n] pad", "a value shorter than n is padded in front to n characters"},
    {"IFLENLESSTHANSUFFIX[", "[n] pad", "a value shorter than n is padded behind to n characters"},
    {"GETCHARS", "L:n or R:n", "keeps the first (L) or last (R) n characters"},
    {"USESTANDARD_", "text", "the value becomes the argument"},
    {"FULLNAMEGETLASTNAME", "—", "the family name of a person's full name"},
    {"FULLNAMEGETFIRSTNAME", "—", "the given name of a person's full name"},
    {"FULLNAMEGETMIDDLENAME", "n (optional)", "the middle name (cut to n characters)"},
    {"FULLNAMEGETSUFFIX", "—", "the suffix of a person's full name"},
    {"FULLNAMEGET", "—", "any other FULLNAMEGET form: the family name"},
    {"ARITHMETIC", "expression", "computes an arithmetic expression with the value and variables"},
    {"MERGEPRIORSQLKEY", "—", "merges the prior SQL key into the value"},
    {"CREATEDIRECTORY", "folder", "creates the folder named by the expanded argument"},
    {"TIMEDURATIONFROMSECOND", "picture", "a number of seconds as a duration"},
    {"ABSOLUTEVALUE", "—", "the absolute value of a number"},
    {"CURRENTWRITEOUTOFFSET", "—", "remembers the output file's current write offset"},
    {"IFTRUE", "DELETECURRENTWRITEOUTOFFSET", "when an IF fired, cuts the output back to the remembered offset"},
    {"DELETECURRENTWRITEOUTOFFSET", "—", "cuts the output back to the remembered write offset"},
    {"CONVERTNUMBER", "picture", "reformats a number"},
    {"CREATEFILE4THISCONTAINNOZEROBYTE", "file path", "writes the value into a file unless it is empty"},
    {"CREATEFILE4THISCONTAIN", "file path", "writes the value into a file"},
    {"GETVV_INPUT", "—", "the value becomes the VV_ input variable"},
    {"FILERENAMEIFEXIST", "old, new", "renames a file when it exists"},
    {"FILERENAME", "old, new", "renames a file"},
    {"GETVV", "VV_n", "the value becomes the named variable"},
    {"INSERTFF", "FF_n", "inserts a file-backed variable"},
    {"IMUGENLINE2OBX", "—", "Imugen line to OBX (device converters)"},
    {"GETINPUTFILEDATETIME", "picture", "the input file's date and time"},
    {"GETINPUTFILELENGTH", "—", "the input file's length in bytes"},
    {"GETOUTPUTFILELENGTH", "—", "the output file's length in bytes"},
    {"ADDHOURS", "hours", "adds hours to a date and time"},
    {"SUBTRACTHOURS", "hours", "subtracts hours from a date and time"},
    {"READINIFLEADINGCHARNOT", "text", "a value beginning with the argument becomes empty"},
    {"READINIFLEADINGCHAR", "text", "a value not beginning with the argument becomes empty"},
    {"GETFROMSLASH_I", "—", "the value becomes the text of the /I switch"},
    {"RC_DELIMITER_", "RC_DELIMITER_n", "the value becomes cell n of the cell table"},
    {"RC_ROWCOLUMN_", "RC_ROWCOLUMN_r_c = separator", "the value becomes column c of row r of the line table"},
    {"RC_PREROWOFCOLOUMNNUMCHANGED_", "RC_..._c = prefix", "the line before the first whose column c does not begin with the prefix"},
    {"RC_LASTROWOFCOLOUMNNUMGREATEST_", "RC_..._c", "the last line whose column c holds the greatest number"},
    {"RC_ROWOFCOLOUMNNUMTO_", "RC_..._c = [k]text", "the first line whose column c begins with the text after one that did not"},
    {"RC_READINFROMINPUTLINES2ROWS", "RC_...n = table layout", "fills the cell table from the input, one cell per line"},
    {"RC_READINFROMINPUTDELIMITED", "RC_...n = table layout", "fills the cell table from the input, delimited"},
    {"RC_READINFROMINPUT", "RC_...n = table layout", "fills the cell table from the input file"},
    {"RC_READINFROMTHISFIELDDELIMITED", "RC_...n = table layout", "fills the cell table from the field text, delimited"},
    {"RC_READINFROMTHISFIELD", "RC_...n = table layout", "fills the cell table from the field text"},
    {"RC_MAXINCOLUMNLINENUM", "RC_...c", "the greatest number in column c over all lines"},
    {"RC_MININCOLUMNLINENUM", "RC_...c", "the least number in column c over all lines"},
    {"RC_MAXINCOLUMNLINESTR", "RC_...c", "the greatest text in column c over all lines"},
    {"RC_MININCOLUMNLINESTR", "RC_...c", "the least text in column c over all lines"},
    {"KM_GETSUBFOLDERNAME", "—", "the value becomes the name of the input's subfolder"},
    {"KM_GETFOLDERLIST", "folder", "the value becomes the folder's file list"},
    {"KM_GETFOLDERLISTNOSUB[", "folder", "the folder's file list, without subfolders"},
    {"KM_GETFOLDERLISTSUB[", "folder", "the folder's file list, with subfolders"},
    {"KM_BARDEPXML2HL7LUMEDX", "—", "device converter (LUMEDX); recognised, no effect without the converter"},
    {"KM_REMOVECHARPOSINLINEFROMTO", "first[,last]", "removes those character positions from every line"},
    {"KM_FILECOPYNOOVERWRITE", "source, target", "copies a file (or a * pattern), leaving an existing target alone"},
    {"KM_FILECOPY", "source, target", "copies a file (or a * pattern); the target's folder is made"},
    {"KM_FILEDELETE", "file path", "deletes the named file"},
    {"KM_RETURNIFNOTSTARTWITH", "alternatives", "when the value does not begin with one of them, the rest of the rule is skipped"},
    {"KM_MAXNUM", "a;b;c", "the greatest number of the list"},
    {"KM_MINNUM", "a;b;c", "the least number of the list"},
    {"KM_MAXSTR", "a;b;c", "the greatest text of the list"},
    {"KM_MINSTR", "a;b;c", "the least text of the list"},
    {"MAXSAMECHARSLEN", "n", "cuts every run of one repeated character to n characters"},
    {"?1_DICOMFORMAT", "—", "DICOM output option"},
    {"?1_ROUNDNUMBER", "decimals", "rounds a number"},
    {"?1_GMT2LOCAL4INFILE", "picture", "a GMT date and time in the input file to local time"},
    {"?1_GMT2LOCAL", "picture", "a GMT date and time to local time"},
    {"?1_DICOMMAXBYTES2TX", "bytes", "DICOM output: maximum bytes to send"},
    {"?1_DICOMPRESENTCONTEXT", "context", "DICOM output: presentation context"},
    {"?1_KEY4PREORDERSIFCANCEL", "—", "order cancellation handling (device converters)"},
    {"?1_FIELD4LATESTORDER", "—", "latest-order handling (device converters)"},
    {"?1_IFCANCELANDNOPREV", "—", "order cancellation handling (device converters)"},
    {"?1_IFEQUALCANCELRECORDGETPREV", "—", "order cancellation handling (device converters)"},
    {"?1_IFEQUALDELETERECORDGETPREV", "—", "order deletion handling (device converters)"},
    {"STORAGEINDIVIDUALS", "—", "DICOM storage of individual objects"},
    {"STORAGE", "—", "DICOM storage"},
    {"FIELDHEADING", "heading text", "the field's heading text in the output; the value is left alone"},
    {"FIELDUPPERCASE", "—", "the final value is written in upper case"},
    {"FIELDLOWERCASE", "—", "the final value is written in lower case"},
    {"FIELDTITLECASE", "—", "the final value is written in title case"},
    {"NVPMultiOBX", "—", "name-value input with multiple OBX values; read by the run"},
    {"HEADING", "heading text", "a heading read by the run; the value is left alone"},
    {"THISINDEXISDESCENDING", "—", "record store: this field's index file is descending"},
    {"INDEXFILTER", "filter expression", "record store: filter of this field's index file (INDEXFILTER_1 to _4 for more)"},
    {"IFEMPTYDELETENOTE", "—", "read by the run: an empty value deletes the note"},
    {"IFTHISFIELDEMPTYDELETENOTE", "—", "read by the run: an empty field deletes the note"},
    {"MAKEANOTE", "text", "read by the run: makes a note"},
    {"DONTUSETHISKEY2UPDATE", "—", "record store: this key is not used to update"},
    {"IFKEYEMPTYUSETHISINDEX2UPDATE_WRITEOUT", "—", "record store: an empty key updates by this index, and writes out"},
    {"IFKEYEMPTYUSETHISINDEX2UPDATE", "—", "record store: an empty key updates by this index"},
    {"SQLDATATYPEASIS", "—", "SQL stores: the column type as it is"},
    {"SQLDATATYPECHAR", "—", "SQL stores: a character column"},
    {"SQLDATATYPE", "type", "SQL stores: the column type"},
    {"SQLKEYGROUP_", "—", "SQL stores: key group of the column"},
    {"CATHCOR_HL7GROUP2", "—", "cath-lab HL7 group 2 (device converters)"},
    {"CATHCOR_HL7GROUP3", "—", "cath-lab HL7 group 3 (device converters)"},};

// Markdown cells may not hold a bar, and "<" would open an HTML tag.
std::string cell(std::string_view text) {
  // Builds a new string one byte at a time; every other byte is copied unchanged, including the
  // bytes of multibyte UTF-8 such as the dash. '&' is not escaped, so "XMLTAGSTART&END" passes
  // through as written.
  std::string out;
  for (char c : text) {
    // A bare bar would close the cell early and shift every later cell of the row one column
    // right; the backslash keeps it as text.
    if (c == '|') {
      out += "\\|";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Pads with spaces to at least width bytes and never cuts. Width counts bytes, not shown
// characters. A text already as long as the width gets no space at all:
// "IFKEYEMPTYUSETHISINDEX2UPDATE_WRITEOUT" is 38 bytes, so in a 38-wide column the next column's
// text follows it directly.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // The guard matters: for a text longer than the width, width - size would wrap around as an
  // unsigned size_t and ask append for an enormous count.
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

// The span covers the whole static array in the order written above, and it stays valid for the
// life of the program.
std::span<const KeywordNote> allKeywordNotes() { return kNotes; }

// Linear scan comparing the whole name: the first row with an equal name wins, and nullptr means
// no row matched. keywordTableText calls this once per spec, so building the table costs up to
// specs × rows comparisons.
const KeywordNote* keywordNoteOf(std::string_view name) {
  for (const KeywordNote& note : kNotes) {
    if (note.name == name) return &note;
  }
  // keywordTableText turns this null into "?" for the argument and "(no description)" for the
  // meaning.
  return nullptr;
}

// Gives the family word shown in the table's Family column for each group; kNoOp is shown as
// "read-elsewhere", not under its own name.
std::string_view keywordFamilyName(KeywordGroup group) {
  switch (group) {
    case KeywordGroup::kFrame: return "frame";
    case KeywordGroup::kNoOp: return "read-elsewhere";
    case KeywordGroup::kExtraction: return "extraction";
    case KeywordGroup::kDates: return "dates";
    case KeywordGroup::kExpressions: return "expressions";
    case KeywordGroup::kCellTables: return "cell-tables";
    case KeywordGroup::kEncodings: return "encodings";
    case KeywordGroup::kFieldReferences: return "field-references";
    case KeywordGroup::kRecordStore: return "record-store";
    case KeywordGroup::kOutput: return "output";
    case KeywordGroup::kHl7Input: return "hl7-input";
    case KeywordGroup::kDeviceConverters: return "device-converters";
    case KeywordGroup::kRunControl: return "run-control";
    case KeywordGroup::kValueTranslation: return "value-translation";
  }
  // Reached for any group value not among the cases above, such as an integer cast to
  // KeywordGroup, so the caller always gets a printable word.
  return "unknown";
}

// Renders a spec's prefix field for the Match column: zero gives "whole", any other value gives
// "prefix " and the number, e.g. 3 gives "prefix 3". In the 11-wide plain column, up to three
// digits ("prefix 999", 10 bytes) still leaves a space before the family column.
std::string matchRuleText(const KeywordSpec& spec) {
  return spec.prefix == 0 ? std::string("whole") : "prefix " + std::to_string(spec.prefix);
}

// Builds the whole listing as one string. With markdown it makes a table with a header and a
// separator row; otherwise it makes fixed-width text with two lines per keyword. Rows follow
// allKeywords() order, one per spec. A note supplies only the argument and the meaning, while the
// match text, family and "Carried out" answer come from the spec itself.
std::string keywordTableText(bool markdown) {
  std::string out;
  // The header and the separator row both have six columns, so each data row below must also
  // produce exactly six cells or the rows no longer line up with the header.
  if (markdown) {
    out += "| Keyword | Match | Argument | Family | Meaning | Carried out |\n";
    out += "|---|---|---|---|---|---|\n";
  }
  // Every spec yields exactly one row, with or without a note, so no registered keyword is left
  // out of the listing.
  for (const KeywordSpec& spec : allKeywords()) {
    const KeywordNote* note = keywordNoteOf(spec.name);
    // Fallback example: a spec with no note row prints "?" as its argument and "(no description)"
    // as its meaning in both layouts, so the gap shows up in the output instead of the keyword
    // dropping out.
    const std::string_view argument = note != nullptr ? note->argument : "?";
    const std::string_view meaning = note != nullptr ? note->meaning : "(no description)";
    // keywordImplemented decides the last column from the spec alone: "yes" or "not yet".
    const std::string_view done = keywordImplemented(spec) ? "yes" : "not yet";
    if (markdown) {
      // The name, argument and meaning pass through cell because note texts hold '<' and '>'; the
      // name is also set in backticks. The match text and family word are inserted as they are,
      // since they come from the fixed texts built above ("whole", "prefix N" and the family
      // words), none of which has a bar or an angle bracket.
      out += "| `" + cell(spec.name) + "` | " + matchRuleText(spec) + " | " + cell(argument) +
             " | " + std::string(keywordFamilyName(spec.group)) + " | " + cell(meaning) + " | " +
             std::string(done) + " |\n";
    } else {
      // Plain layout: name 38, match 11, family 19 and state 9 bytes wide, so the meaning starts
      // at byte 77 when no field overflows its width. The second line is 40 spaces then "argument:
      // ", so the argument starts at byte 50. Neither the meaning nor the argument is escaped or
      // padded here.
      out += padded(spec.name, 38) + padded(matchRuleText(spec), 11) +
             padded(keywordFamilyName(spec.group), 19) + padded(done, 9) + std::string(meaning) +
             "\n" + std::string(40, ' ') + "argument: " + std::string(argument) + "\n";
    }
  }
  // An empty allKeywords() would give just the two header lines in Markdown mode and an empty
  // string in plain mode.
  return out;
}

}  // namespace morv::tools
