// The text of fileindex-host --help: one screen of usage, options, an
// example and the exit status. The man page is made from it and from
// fileindex-host.h2m, which holds the rest: keep both in step with the host.
#include "help.h"

namespace vakohost {

const char kHelp[] =
    "Usage: fileindex-host [OPTIONS] PLUGIN EVENT DATA\n"
    "  or:  fileindex-host [OPTIONS] PLUGIN --events FILE\n"
    "  or:  fileindex-host --make-platform DIR\n"
    "  or:  fileindex-host --help | --version\n"
    "Stand-in file-index service: loads the event-handler plug-in PLUGIN as the\n"
    "service does and calls its Handler for each event. An event is EVENT with\n"
    "the JSON text DATA, or a line {\"event\": \"NAME\", \"data\": JSON} of FILE\n"
    "(\"-\" for standard input). Each event gets one line: \"ok\" on standard\n"
    "output, or \"failed:\" and what left Handler on standard error. The manual\n"
    "page fileindex-host(1) tells the messages, the JSON rules and the rest.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet          print no line for an event that succeeds\n"
    "  --ident NAME         syslog identity (default fileindex-host)\n"
    "  --max-line BYTES     refuse stream lines longer than BYTES (default 64 MiB)\n"
    "  --platform DIR       run the plug-in on the private platform laid out in DIR\n"
    "  --make-platform DIR  lay out a private platform in DIR (its state directory,\n"
    "                       its root and the notifier) and print its environment\n"
    "                       as sh export commands\n"
    "  -h, --help           print this help and exit\n"
    "  --version            print the version and exit\n"
    "Options go before PLUGIN; \"--\" ends them.\n"
    "\n"
    "Exit status:\n"
    "  0  every event succeeded\n"
    "  1  some event failed or some line was bad\n"
    "  2  bad usage, PLUGIN not loadable, FILE unreadable, no platform laid out\n"
    "     in DIR, the report not written, or the plug-in ended the host by exit\n"
    "A plug-in that ends the host with a signal ends it with that same signal.\n"
    "\n"
    "Examples:\n"
    "  $ eval \"$(fileindex-host --make-platform /tmp/p)\"\n"
    "  $ data='{\"path\": \"/volume1/music/a.flac\"}'\n"
    "  $ fileindex-host --platform /tmp/p PLUGIN index_crashed \"$data\"\n"
    "  $ cat \"$VAKO_STATE_DIR/share_status.json\"\n";

}  // namespace vakohost
