// The engine's command line: the mapping path and the switches that fill
// the run settings, in two forms that share one switch function.
//
// Windows form: one raw text, "C:\MAP\A.MPR /W /=5 /MDB=F".  The mapping path
// is the text before the first "/", each switch runs from its "/" to the next
// "/" or the end of the text.
//
// POSIX form: "morv MAPPING [SWITCH...]", each switch its own argument,
// introduced by "/" or "-", its value the rest of the argument (so values may
// hold "/": "-O=/srv/out/a.txt").
//
// Bad or unknown switches are ignored; nothing is reported.  Parsing only
// fills the settings, so start-up may parse first and then run the instance
// check on windowClassName(settings): that is the same as searching the line
// for /B ahead of the parse.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/run_settings.h"

namespace morv {

// Applies one switch.  `text` is the switch without its introducing "/" or
// "-": its letter (the two letters of "M", the word "PCL=") and its value,
// which runs to the end of `text` ("W", "=5", "F30", "B1", "MDB=F",
// "O=C:\OUT", "PCL=C:\IN.PCL").  A letter outside the switch table, or a
// malformed or overlong value where the switch sets text, sets nothing.
void applySwitch(RunSettings& settings, std::string_view text);

// Fills `settings` from one raw Windows command-line text (without the
// program name).  At most 249 characters are read; a text shorter than two
// characters sets nothing.  A switch that the 249-character limit would cut
// in two is dropped whole rather than applied with a cut value.
void parseCommandLine(std::string_view text, RunSettings& settings);

// True when `argument` is a switch in the POSIX form: it begins with "-", or
// it begins with "/", has no further "/" before its "=" (none at all when it
// has no "="), and names no existing file.
bool isSwitchArgument(std::string_view argument);

// Fills `settings` from the program's arguments (without the program name).
// Exactly one argument holding a blank followed by "/" is a raw Windows
// command line; anything else is the POSIX form: the first argument that is
// not a switch is the mapping path (refused when longer than 249
// characters), later ones are ignored.
void parseArguments(const std::vector<std::string>& arguments, RunSettings& settings);
void parseArguments(int argc, const char* const* argv, RunSettings& settings);

// The lines of the usage box, in order.
inline constexpr std::array<std::string_view, 17> kUsageLines = {
    "MORV ?.MPR [/W] [/E]",
    "",
    "/F#: File Newer (Sec.), Stop",
    "/H#: File Newer, Next",
    "/B1: WindowName",
    "/G: Remove Group Input",
    "/PCL=In /O=Out: PCL to text ",
    "/S: Sort date",
    "/=#: Max. # files at a time",
    "/W: Show",
    "/N: No Show",
    "/E: No KEY, don't update (outb only)",
    "/R: No KEY, Remove to ..MPR?!U,",
    "/U: InB. NoKey, Dont Update.",
    "/MDB=F: Map DB drive to F",
    "/MIO=F: Map Inb Out drive to F",
    "/MIT=F: Map Inb. to F",
};

// The usage box: its lines, each ended by a line feed, written to `out`
// (standard output by default).
void showUsage(std::FILE* out = stdout);

}  // namespace morv
