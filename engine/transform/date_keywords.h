// The field-rule keywords of dates, times, ages and telephone numbers (DT_,
// PHONEFORMAT, CIVIL2MILITARYTIME, MILITARY2CIVILTIME, YYYYMMDD2JULIANDATE,
// GETJULIANDATE_COUNTER, GETINPUTFILEDATETIME, ADDHOURS, SUBTRACTHOURS,
// ?1_GMT2LOCAL, ?1_GMT2LOCAL4INFILE) and DontCare (current time, input file
// name parts, a stored column, or a literal).  docs/keywords/dates.md is
// their reference.
#pragma once

namespace morv {

class KeywordRegistry;

void RegisterDateKeywords(KeywordRegistry& registry);

}  // namespace morv
