// The Linux help text of the engine.
#include "engine/run/help_text.h"

namespace morv {

// Defined here for the extern declaration in the header. A raw string literal is used so the
// backslashes of "\\server\share" and the quotes in it need no escaping. The text ends with a line
// feed before the closing delimiter.
const std::string_view kEngineHelpText =
    R"(usage: morv MAPPING.MPR [SWITCH...]
       morv "MAPPING.MPR /SWITCH /SWITCH..."     (one argument: the Windows command line)
       morv --help | --version

Makes one pass over the input files of the mapping, converts each, disposes
of it as the mapping says, and ends.  Start it again (cron, a systemd timer)
to poll.  A switch begins with / or -; its value follows its letter in the
same argument (-O=/srv/out/a.txt).  Unknown switch letters are ignored.

Switches:
  /=N        take at most N inputs in this pass (default 200; the rest wait)
  /FN        an input younger than N seconds ends the pass
  /HN        an input younger than N seconds is passed over
  /Bc        instance name ZQAMORVc: runs beside an engine of another name;
             without /B a second engine asks the running one to stop
  /G         group input: take inputs into the ING! folder first
  /S         take the inputs in order of their date
  /W, /N     show the engine window ("PLEASE WAIT..." on a terminal) / do not
  /E /D /R /U  key modes: outbound input whose key is not found is deleted
             (/E, /D) or set aside (/R); /U also sets aside inbound input
  /K         only inputs newer than the last /K pass
  /Q         convert before the key lookup
  /!         keep a copy of every record piece of a split input
  /I...      order-entry mode (mapping named disk only)
  /MDB=F /MIO=F /MII=F /MOI=F /MOO=F /MIT=F /MOT=F
             map the drive (or the whole path) of the database, inbound
             output, inbound input, outbound input and output, templates
  /PCL=IN /O=OUT  convert a PCL print file to text (no converter installed)

Environment:
  MORV_HOME        engine folder (logs); default the program's folder when
                   writable, else $XDG_STATE_HOME/morv (~/.local/state/morv)
  MORV_DRIVE_<L>   folder standing for the Windows drive L: (default /)
  MORV_UNC_ROOT    folder under which \\server\share resolves (default /net)
  MORV_RUNTIME     folder of the window endpoints (default $XDG_RUNTIME_DIR/morv)
  MORV_CODEPAGE    ANSI code page, an iconv name (default WINDOWS-1252)
  MORV_MIN_CPU_PAUSE_MS  pause before each input in ms (default 4; 0 none)
  TZ               local time of the logs and date keywords

Logs:
  day log    ENGINE_FOLDER/Archive!/UPDATE!/YYYYMMDD.TXT (one line per input,
             one per output written, one at the end of the pass)
  early log  ENGINE_FOLDER/MORV.log (start-up and mapping problems)
  ERROR.LOG  beside the inputs (key problems)

Exit status:
  0  every input taken was converted or disposed of as the mapping says
     (also: nothing to do, or a second engine asked the running one to stop)
  1  the pass ran, but an input was kept because its output or row could
     not be made, or was moved into InBad! as unreadable
  2  no pass could run: usage error, mapping missing, unreadable or not a
     mapping, a mapping that would consume inputs without doing anything,
     database refused, input folder missing, engine folder not writable
)";

LongOption longOptionOf(std::string_view argument) {
  // An argument counts as a long option only when it has at least three characters and starts with
  // "--". A bare "--" (size 2) and a single-dash switch such as "-K" both give kNone.
  if (argument.size() < 3 || argument.substr(0, 2) != "--") return LongOption::kNone;
  // The comparisons are exact and case-sensitive, so "--HELP" or "--help=x" does not match here.
  if (argument == "--help") return LongOption::kHelp;
  if (argument == "--version") return LongOption::kVersion;
  // Any other word after "--", for example "--verbose", gives kUnknown rather than kNone, so the
  // caller can tell it apart from an ordinary argument.
  return LongOption::kUnknown;
}

}  // namespace morv
