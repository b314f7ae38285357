// The signed text report that the outbound side attaches to a stored row at
// the end of a run: cleaning its signature markers, and its time stamp.
#pragma once

#include <string>
#include <string_view>

namespace morv {

inline constexpr std::size_t kReportReadLimit = 100010;
inline constexpr std::size_t kReportMarkerTextLimit = 100;

struct SignedReport {
  std::string text;   // the cleaned text
  std::string key;    // between "@@B_KEY" and "E_KEY@@" (at most 100 characters)
  std::string stamp;  // between "@@B_TSTAMP" and "E_TSTAMP@@" (at most 100, not past a CR)
  bool hasKey = false;
  bool hasStamp = false;
};

// Cleans a report: a CR becomes "~"; the key markers and the text between
// them are dropped (the text is the key); "@BEG_SIG@" and "@END_SIG@" are
// dropped; the time stamp markers are dropped and the text between them is
// kept and taken as the stamp; "@@B_PHY" and everything up to the next "@"
// are dropped; every other "@" is dropped.
SignedReport CleanSignedReport(std::string_view raw);

// "Www Mmm dd yyyy hh:mm" as "yyyyMMddhhmm" (month 00 when the abbreviation
// is unknown); empty when the stamp is too short to hold those positions.
std::string ReportStampDigits(std::string_view stamp);

}  // namespace morv
