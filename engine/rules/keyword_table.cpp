// The keyword table.  Rows are tried in dispatch order; the first row whose
// match rule accepts a key takes it.  Where several keywords share a stem
// (IFEQUALTHEN and IFEQUALTHENSTOP, SKIPAFTERCHAR and SKIPAFTERCHARLAST), the
// longer or whole-key forms are tried before the short prefix form, so that
// every listed keyword is reachable; a key that only fits the short prefix
// (SKIPAFTERCHAR[2) still falls to it.
#include "engine/rules/keyword_table.h"

#include <functional>
#include <iterator>

#include "platform/path.h"

namespace morv {
namespace {

using G = KeywordGroup;

// Shorthand: W = whole key, P(n) = the first n characters.
constexpr std::uint8_t W = 0;
// The prefix length of a row, stored in one byte; P(0) equals W and so would mean a whole-key
// match, and lengths above 255 would wrap.
constexpr std::uint8_t P(int n) { return static_cast<std::uint8_t>(n); }

// Row order is the dispatch order, so a new row must go ahead of any earlier prefix row whose
// leading characters it shares, or that row takes its keys first. For example, the key
// "REPLACEVALUE4FILEKEEP_X" fails the whole-key REPLACEVALUE4FILEKEEP2 row and is then taken by
// the P(21) REPLACEVALUE4FILEKEEP row. The registry stores handlers by position in this array
// (keywordIndex), so inserting or moving a row shifts the positions of every row after it. Names
// are matched without regard to case but looked up case-sensitively by keywordByName, so
// mixed-case names such as "DontCare" must be given exactly as spelled here.
constexpr KeywordSpec kTable[] = {
    // --- Keys applied by the interpreter itself or routed by it, in dispatch order.
    {"2NDREADMAPSTOP4BIGFILE", W, G::kFrame},
    {"KM_BARDEPXML2HL7", P(16), G::kDeviceConverters},
    {"MOVEINPUTONLYIFRECORDEXISTS", W, G::kRunControl},
    {"DONTAUTOTRIMCRLF", W, G::kFrame},
    {"IFTHISKEYNOTEMPYMOVEINPUTTOWW_29", W, G::kRunControl},
    {"GETOUTPUTFILENAME", W, G::kFrame},
    {"QUERYACK4RX", W, G::kRunControl},
    {"IMUGENASSHP_BAB", W, G::kDeviceConverters},
    {"DontCare", W, G::kExpressions},
    {"GETHL7TEMPLATELINE", W, G::kFrame},
    {"DONTWRITEOUTIFVALUENOTCHANGE", W, G::kFrame},
    {"USEREPEATLINE4TEMPLATE", W, G::kFrame},
    {"QUERRY4SENSORHL7ACK", W, G::kHl7Input},
    {"QUERYDBNOTFOUND", P(15), G::kRunControl},
    {"STOPWRITEOUT", W, G::kRunControl},
    {"GETCONTAINFROMFILE", P(18), G::kExpressions},
    {"RETURNIFSTARTWITH", W, G::kExpressions},
    {"IFSTR", P(5), G::kExpressions},
    {"IFNUM", P(5), G::kExpressions},
    {"REPLACEPATHFILE", W, G::kRunControl},
    {"REPLACEVALUE4THIS", P(17), G::kOutput},
    {"REPLACEVALUE4FILEKEEP2", W, G::kOutput},
    {"REPLACEVALUE4FILEKEEP", P(21), G::kOutput},
    {"REPLACEVALUE4FILE2", W, G::kOutput},
    {"REPLACEVALUE4FILE", P(17), G::kOutput},
    {"UPDATEEVENEMPTY", W, G::kFrame},
    {"OBSERVATIONRESULTSTATUS", W, G::kOutput},
    {"VV_", P(3), G::kExpressions},
    {"WW_", P(3), G::kExpressions},
    {"FF_", P(3), G::kExpressions},
    {"GETVALUEOFSEQUENCESEGMENT_", P(26), G::kRunControl},
    {"XMLTAGFORTHISFIELD", W, G::kFrame},
    {"IFRECORDNOTFOUNDSTOPWRITEOUT", W, G::kFrame},
    {"MESSAGEQUEUELABEL", W, G::kNoOp},
    {"USETEMPLATEFIX", P(14), G::kOutput},
    {"USETEMPLATE", P(11), G::kOutput},
    {"UPDATESTATUSAFTERTX", W, G::kRunControl},
    {"UPDATEDBVALUEAFTER4WRITEOUT", W, G::kFrame},
    {"READINMULTIOBX_5GROUP", W, G::kOutput},
    {"READINMULTIOBX_5", P(16), G::kOutput},
    {"IFNEWRECORDEXCLUDE", W, G::kFrame},
    {"ELSE", W, G::kExpressions},
    {"GETINPUTFILENAME", P(16), G::kExtraction},
    {"NEWFILE4REPEATHL7SEGMENTS", W, G::kOutput},
    {"REPLACEHL7SEGMENT", W, G::kOutput},
    {"ONEPATIENTMANYTESTSTHISDESC", P(27), G::kRecordStore},
    {"ONEPATIENTMANYTESTSTHIS", P(23), G::kRecordStore},
    {"ONEPATIENTMANYTESTSDESC", P(23), G::kRecordStore},
    {"ONEPATIENTMANYTESTS", P(19), G::kRecordStore},
    {"IFTHISKEYEMPTYUPDATEALLONKEYNOADD", W, G::kRecordStore},
    {"IFTHISKEYEMPTYUPDATEALLONKEY", W, G::kRecordStore},
    {"IFTHISKEYEMPTYUPDATEALLONOTHERSNOADD", W, G::kRecordStore},
    {"IFTHISKEYEMPTYUPDATEALLON", P(25), G::kRecordStore},
    {"DONTTAKEIFFIRSTCHARS", W, G::kExpressions},
    {"PHONEFORMAT", W, G::kDates},
    {"SAMEASBEFOREFLAG", W, G::kFrame},
    {"APPENDIFNOTSAMEASBEFORE", W, G::kFrame},
    {"IFKEEPINPUT[", P(12), G::kExpressions},
    {"ACHIEVEOUTPUTDEBITCREDIT_", P(25), G::kRunControl},
    {"KEEPCURRENTINPUT_", P(17), G::kExpressions},
    {"KEEPINPUTFORLATERUSE", W, G::kExpressions},
    {"IFEMPTYGETKEEPINPUT", W, G::kExpressions},
    {"FILE2DIRECTORYTEMPLATE", W, G::kFrame},
    {"FILE2DIRECTORY4CONTENT", W, G::kFrame},
    {"FILE2DIRECTORY", P(14), G::kFrame},
    {"FILTERMAPDIR", W, G::kDeviceConverters},
    {"FILTERMAPUNIQUE", W, G::kDeviceConverters},
    {"NOMULTIMAPS", W, G::kDeviceConverters},
    {"DICTIONARYNAME", W, G::kFrame},
    {"USEDICTIONARY", W, G::kFrame},
    {"INSERTFILE2OUTPUT", W, G::kRunControl},
    {"XMLFIELDATTRIBUTE", W, G::kOutput},
    {"OBXCOUNTER", W, G::kOutput},
    {"COUNTER_", P(8), G::kFrame},
    {"CASEOFF", W, G::kFrame},
    {"COMBINEDFIELDS", W, G::kFrame},
    {"REPLACETHIS2CATHCORDIC", W, G::kDeviceConverters},
    {"DONTWRITEOUTIFDBQUALTO", W, G::kFrame},
    {"DONTWRITEOUTIFQUALTO", W, G::kFrame},
    {"IFEMPTYHOLDFLAG", P(15), G::kRecordStore},
    {"IFNOTEMPTY", W, G::kExpressions},
    {"IFINPUTEMPTY", W, G::kExpressions},
    {"IFEMPTY", W, G::kExpressions},
    {"IFFILEEXISTSTOPDONTDELINPUT", W, G::kRunControl},
    {"IFEQUALTHENSTOP", W, G::kExpressions},
    {"IFEQUALTHENSTOP-FILE", P(20), G::kExpressions},
    {"IFEQUALTHEN", P(11), G::kExpressions},
    {"ENCRYPTFIELD", W, G::kEncodings},
    {"MAPSPACES2SPACE", W, G::kExtraction},
    {"DECODEB64", W, G::kEncodings},
    {"DECODE", P(6), G::kEncodings},
    {"OUTPUTRELATEDINPUTFILE2B64BACKUP", W, G::kEncodings},
    {"OUTPUTRELATEDINPUTFILE2HEXBACKUP", W, G::kEncodings},
    {"OUTPUTRELATEDINPUTFILE2B64", P(26), G::kEncodings},
    {"OUTPUTRELATEDINPUTFILE", P(22), G::kEncodings},
    {"XMLTAGSTART&END", W, G::kOutput},
    {"XMLTAGEND", P(9), G::kOutput},
    {"XMLTAGSTART", P(11), G::kOutput},
    {"XMLTAG", W, G::kOutput},
    {"ENDXMLTAG", W, G::kOutput},
    {"IFDBCONTAINEMPTY", W, G::kFrame},
    {"REPEATWRITEOUT", W, G::kFrame},
    {"UNIQUEFORFIRSTUPDATEONLY", W, G::kRecordStore},
    {"UNIQUEFORFIRSTUPDATEALPHA", W, G::kRecordStore},
    {"DONTUPDATEEVENDBEMPTY", W, G::kRecordStore},
    {"DONTUPDATE", P(10), G::kRecordStore},
    {"NVPSEQUENCE2OBX", W, G::kOutput},
    {"VALUETYPEFORNVPSEQUENCE2OBX", W, G::kOutput},
    {"NVPSEQUENCE2OBXRESULTSTATUS", W, G::kOutput},
    {"CONVERT2METRICin2cm", W, G::kExtraction},
    {"CONVERT2IMPERIALcm2in", W, G::kExtraction},
    {"CONVERT2METRIClb2kg", W, G::kExtraction},
    {"CONVERT2IMPERIALkg2lb", W, G::kExtraction},
    {"ADJUSTMEDREPORTTO80CHARS", W, G::kDeviceConverters},
    {"WRITTENOUTMORETHAN", P(18), G::kRecordStore},
    {"IFEQUALDELETERECORDONLY", W, G::kFrame},
    {"IFEQUALDELETERECORDNOW", P(22), G::kFrame},
    {"IFEQUALDELETERECORD", P(19), G::kFrame},
    {"WRITTENOUTMARKRECORDASDELETE", P(28), G::kRecordStore},
    {"MUSTNOTEMPTYSINCEMAKEANOTE", W, G::kRunControl},
    {"OUTNAME", P(7), G::kFrame},
    {"ADDINTOPIFNOTEMPTY", W, G::kFrame},
    {"ADDINTOP", W, G::kFrame},
    {"ADDINBOTTOM", W, G::kFrame},
    {"WRITEIN", W, G::kExtraction},
    {"DT_", P(3), G::kDates},
    {"OUTREPEATNVPLINES2", W, G::kFieldReferences},
    {"OUTREPEATNVPLINES", P(17), G::kFieldReferences},
    {"OUTREPEATLINESGDT", W, G::kFieldReferences},
    {"OUTREPEATLINES2", W, G::kFieldReferences},
    // The XML form has its own row ahead of the OUTREPEATLINES prefix.
    {"OUTREPEATLINES4XML", W, G::kOutput},
    {"OUTREPEATLINES", P(14), G::kFieldReferences},
    {"MAXCHARSPERLINE[", P(16), G::kExtraction},
    {"MAXCHARSPERLINEFIX[", P(19), G::kExtraction},
    {"READINLINE", W, G::kExtraction},
    {"READINLINEALL", W, G::kExtraction},
    {"READINMULTILINES", W, G::kExtraction},
    {"READINUNTILCHAR", P(15), G::kExtraction},
    {"READINNUMOFCHARS", W, G::kExtraction},
    {"SKIPAFTERCHARLAST", W, G::kExtraction},
    {"SKIPUNTILCHARLAST", W, G::kExtraction},
    {"SKIPAFTERCHAR", P(13), G::kExtraction},
    {"SKIPUNTILCHAR", P(13), G::kExtraction},
    {"SKIPNUMOFCHARS", W, G::kExtraction},
    {"STRIP", P(5), G::kExtraction},
    {"READINNUMERICONLY", W, G::kExtraction},
    {"READINALPHAONLY", W, G::kExtraction},
    {"READINUNTILALPHA", W, G::kExtraction},
    {"READINUNTILNUMERIC", W, G::kExtraction},
    {"SKIPALPHA", W, G::kExtraction},
    {"SKIPNUMERIC", W, G::kExtraction},

    // --- First consulted group: extraction keywords and their neighbours.
    {"MOVEFILESIFSAMENAME", P(19), G::kExtraction},
    {"TESTFLAGRESET", W, G::kExpressions},
    {"TESTFLAG", W, G::kExpressions},
    {"TESTCONTAIN", W, G::kExpressions},
    {"TESTINPUTSEARCH", W, G::kExpressions},
    {"ADJUSTPATHSLASH4DB", W, G::kExtraction},
    {"CENTERTEXT", W, G::kExtraction},
    {"COUNTERFORHL7SEGMENT_1", W, G::kOutput},
    {"HL7LINESEPARATECRLF", W, G::kOutput},
    {"LINESPERPAGE", P(12), G::kExtraction},
    {"COUNTINPUTFILELINES", W, G::kExpressions},
    {"COUNTINPUTFILECHARS", W, G::kExpressions},
    {"COUNTINPUTFIELDLINES", W, G::kExpressions},
    {"COUNTINPUTFIELDCHARS", W, G::kExpressions},
    {"COUNTINPUT", P(10), G::kExpressions},
    {"PROVATIONHL72XMLDIC", W, G::kExtraction},
    {"WRITEOUTDONTUPDATEDB", W, G::kExtraction},
    {"MILITARY2CIVILTIME", W, G::kDates},
    {"CIVIL2MILITARYTIME", W, G::kDates},
    {"IFEXACTLEN[", P(11), G::kExtraction},
    {"MUSTBEEXACTSTRING", W, G::kExtraction},
    {"MUSTBENUMERIC", W, G::kExtraction},
    {"MUSTBEALPHA", W, G::kExtraction},
    {"MUSTBELENGTH", W, G::kExtraction},
    {"IFRECORDFOUND", W, G::kExpressions},
    {"GETJULIANDATE_COUNTER", W, G::kDates},
    {"UNIQUECOUNTER2", W, G::kExpressions},
    {"UNIQUECOUNTER", P(13), G::kExpressions},
    {"YYYYMMDD2JULIANDATE", W, G::kDates},
    {"IFLENLESSTHANPREFIX[", P(20), G::kExtraction},
    {"IFLENLESSTHANSUFFIX[", P(20), G::kExtraction},
    {"GETCHARS", W, G::kExtraction},
    {"USESTANDARD_", P(12), G::kExtraction},
    {"FULLNAMEGETLASTNAME", W, G::kExtraction},
    {"FULLNAMEGETFIRSTNAME", W, G::kExtraction},
    {"FULLNAMEGETMIDDLENAME", W, G::kExtraction},
    {"FULLNAMEGETSUFFIX", W, G::kExtraction},
    {"FULLNAMEGET", P(11), G::kExtraction},

    // --- Second consulted group: expressions, variables, files.
    {"ARITHMETIC", P(10), G::kExpressions},
    {"MERGEPRIORSQLKEY", W, G::kExpressions},
    {"CREATEDIRECTORY", W, G::kExpressions},
    {"TIMEDURATIONFROMSECOND", W, G::kDates},
    {"ABSOLUTEVALUE", W, G::kExpressions},
    {"CURRENTWRITEOUTOFFSET", W, G::kExpressions},
    {"IFTRUE", W, G::kExpressions},
    {"DELETECURRENTWRITEOUTOFFSET", P(27), G::kExpressions},
    {"CONVERTNUMBER", W, G::kExpressions},
    {"CREATEFILE4THISCONTAINNOZEROBYTE", W, G::kExpressions},
    {"CREATEFILE4THISCONTAIN", P(22), G::kExpressions},
    {"GETVV_INPUT", W, G::kExpressions},
    {"FILERENAMEIFEXIST", W, G::kExpressions},
    {"FILERENAME", P(10), G::kExpressions},
    {"GETVV", W, G::kExpressions},
    {"INSERTFF", W, G::kExpressions},
    {"IMUGENLINE2OBX", W, G::kExpressions},
    {"GETINPUTFILEDATETIME", W, G::kDates},
    {"GETINPUTFILELENGTH", W, G::kExpressions},
    {"GETOUTPUTFILELENGTH", W, G::kExpressions},
    {"ADDHOURS", W, G::kDates},
    {"SUBTRACTHOURS", W, G::kDates},
    {"READINIFLEADINGCHARNOT", W, G::kExtraction},
    {"READINIFLEADINGCHAR", W, G::kExtraction},
    {"GETFROMSLASH_I", W, G::kExpressions},

    // --- Third consulted group: cell tables, lists, file-system operations, options.
    {"RC_DELIMITER_", P(13), G::kCellTables},
    {"RC_ROWCOLUMN_", P(13), G::kCellTables},
    {"RC_PREROWOFCOLOUMNNUMCHANGED_", P(29), G::kCellTables},
    {"RC_LASTROWOFCOLOUMNNUMGREATEST_", P(31), G::kCellTables},
    {"RC_ROWOFCOLOUMNNUMTO_", P(21), G::kCellTables},
    {"RC_READINFROMINPUTLINES2ROWS", P(28), G::kCellTables},
    {"RC_READINFROMINPUTDELIMITED", P(27), G::kCellTables},
    {"RC_READINFROMINPUT", P(18), G::kCellTables},
    {"RC_READINFROMTHISFIELDDELIMITED", P(31), G::kCellTables},
    {"RC_READINFROMTHISFIELD", P(22), G::kCellTables},
    {"RC_MAXINCOLUMNLINENUM", P(21), G::kCellTables},
    {"RC_MININCOLUMNLINENUM", P(21), G::kCellTables},
    {"RC_MAXINCOLUMNLINESTR", P(21), G::kCellTables},
    {"RC_MININCOLUMNLINESTR", P(21), G::kCellTables},
    {"KM_GETSUBFOLDERNAME", W, G::kCellTables},
    {"KM_GETFOLDERLIST", W, G::kCellTables},
    {"KM_GETFOLDERLISTNOSUB[", W, G::kCellTables},
    {"KM_GETFOLDERLISTSUB[", W, G::kCellTables},
    {"KM_BARDEPXML2HL7LUMEDX", W, G::kDeviceConverters},
    {"KM_REMOVECHARPOSINLINEFROMTO", W, G::kCellTables},
    {"KM_FILECOPYNOOVERWRITE", W, G::kCellTables},
    {"KM_FILECOPY", P(11), G::kCellTables},
    {"KM_FILEDELETE", W, G::kCellTables},
    {"KM_RETURNIFNOTSTARTWITH", W, G::kCellTables},
    {"KM_MAXNUM", W, G::kCellTables},
    {"KM_MINNUM", W, G::kCellTables},
    {"KM_MAXSTR", W, G::kCellTables},
    {"KM_MINSTR", W, G::kCellTables},
    {"MAXSAMECHARSLEN", P(14), G::kExtraction},
    {"?1_DICOMFORMAT", W, G::kOutput},
    {"?1_ROUNDNUMBER", P(14), G::kExpressions},
    {"?1_GMT2LOCAL4INFILE", P(19), G::kDates},
    {"?1_GMT2LOCAL", W, G::kDates},
    {"?1_DICOMMAXBYTES2TX", W, G::kOutput},
    {"?1_DICOMPRESENTCONTEXT", W, G::kOutput},
    {"?1_KEY4PREORDERSIFCANCEL", W, G::kDeviceConverters},
    {"?1_FIELD4LATESTORDER", W, G::kDeviceConverters},
    {"?1_IFCANCELANDNOPREV", W, G::kDeviceConverters},
    {"?1_IFEQUALCANCELRECORDGETPREV", W, G::kDeviceConverters},
    {"?1_IFEQUALDELETERECORDGETPREV", W, G::kDeviceConverters},
    {"STORAGEINDIVIDUALS", P(18), G::kOutput},
    {"STORAGE", P(7), G::kOutput},

    // --- Keys read elsewhere by lookup; the interpreter leaves the value alone.
    // The three case marks only record the field's case conversion.  OUTNAME1 and
    // OUTNAME2 are taken earlier by the OUTNAME row (the field's output name).
    {"FIELDHEADING", P(12), G::kNoOp},
    {"FIELDUPPERCASE", W, G::kFrame},
    {"FIELDLOWERCASE", W, G::kFrame},
    {"FIELDTITLECASE", W, G::kFrame},
    {"NVPMultiOBX", W, G::kNoOp},
    {"HEADING", P(7), G::kNoOp},
    {"THISINDEXISDESCENDING", W, G::kNoOp},
    {"INDEXFILTER", P(11), G::kNoOp},
    {"IFEMPTYDELETENOTE", W, G::kNoOp},
    {"IFTHISFIELDEMPTYDELETENOTE", W, G::kNoOp},
    {"MAKEANOTE", W, G::kNoOp},
    {"DONTUSETHISKEY2UPDATE", W, G::kNoOp},
    {"IFKEYEMPTYUSETHISINDEX2UPDATE_WRITEOUT", W, G::kNoOp},
    {"IFKEYEMPTYUSETHISINDEX2UPDATE", W, G::kNoOp},
    {"SQLDATATYPEASIS", W, G::kNoOp},
    {"SQLDATATYPECHAR", W, G::kNoOp},
    {"SQLDATATYPE", W, G::kNoOp},
    {"SQLKEYGROUP_", P(12), G::kNoOp},
    {"CATHCOR_HL7GROUP2", W, G::kNoOp},
    {"CATHCOR_HL7GROUP3", W, G::kNoOp},
};

// Lies outside kTable, so keywordIndex gives -1 for it and resolveKeyword can never match it by
// name. Every key that matches no row resolves to this one object, so callers can test for a value
// translation by comparing the address with valueTranslationRow().
constexpr KeywordSpec kTranslationRow = {"", W, G::kValueTranslation};

}  // namespace

// With prefix 0 the whole key must equal the name, ignoring case. Otherwise both sides are cut to
// the first n characters and compared. A key shorter than n never matches: "IFST" fails the IFSTR
// P(5) row. "ifstr[abc]" matches, because its first five characters equal "IFSTR" ignoring case. A
// row whose prefix is longer than its own name matches nothing, because of the second size test.
bool keywordMatches(const KeywordSpec& spec, std::string_view key) {
  if (spec.prefix == 0) return platform::equalsIgnoreCase(key, spec.name);
  const std::size_t n = spec.prefix;
  if (key.size() < n || spec.name.size() < n) return false;
  return platform::equalsIgnoreCase(key.substr(0, n), spec.name.substr(0, n));
}

// The size test comes first so that key[1] and key[4] are always in range; a key such as "M_01" is
// too short and gives false. Only the 'M' (either case), the '_' and the ':' are checked; the two
// characters between them may be anything. So "M_01:DT_X" and "m_ab:" are sub-mapping keys, and
// "MX01:" is not.
bool isSubMappingKey(std::string_view key) {
  return key.size() >= kSubMappingPrefix && (key[0] == 'M' || key[0] == 'm') && key[1] == '_' &&
         key[4] == ':';
}

// A linear scan over the whole table that stops at the first matching row. Because the scan runs
// in table order, the longer forms placed ahead of shorter prefix rows win. A key that nothing
// matches, including an empty key, falls through to the translation row, so the result is never
// null.
const KeywordSpec* resolveKeyword(std::string_view key) {
  for (const KeywordSpec& spec : kTable) {
    if (keywordMatches(spec, key)) return &spec;
  }
  return &kTranslationRow;
}

// A view over the static table: the rows live for the whole program, so pointers taken from it
// (resolved entries, UnimplementedKeyword::spec) stay valid.
std::span<const KeywordSpec> allKeywords() { return kTable; }

// Finds the position by pointer identity, not by comparing names. A KeywordSpec copied by value,
// even one with the same contents as a row, therefore gives -1.
int keywordIndex(const KeywordSpec& spec) {
  // std::less gives a total order even for pointers into different objects.
  const std::less<const KeywordSpec*> before;
  // [first, last) is the address range of kTable; a row's index is its distance from first.
  const KeywordSpec* first = std::begin(kTable);
  const KeywordSpec* last = std::end(kTable);
  // Anything before the first row or at or past the end (such as the translation row) is outside
  // the table. For &kTable[3], neither test holds and the result is 3.
  if (before(&spec, first) || !before(&spec, last)) return -1;
  return static_cast<int>(&spec - first);
}

// Returns the same object as resolveKeyword's fallback, so an identity comparison with a resolved
// spec is reliable.
const KeywordSpec& valueTranslationRow() { return kTranslationRow; }

// A case-sensitive, exact comparison that ignores the prefix rule. "IFSTR" finds the IFSTR row,
// but "IFSTR[X" or "ifstr" gives null. The scan returns the first row with that name.
const KeywordSpec* keywordByName(std::string_view name) {
  for (const KeywordSpec& spec : kTable) {
    if (spec.name == name) return &spec;
  }
  // Null means no row in the table is spelled exactly `name`.
  return nullptr;
}

}  // namespace morv
