// The notification requests that the notifier's parser
// (notifier_command_line_test) and the program (notifier_test) are both
// tested on: a command line, the request it makes and the program's summary
// of it.
#pragma once

#include <string>
#include <vector>

#include "testenv/named_row.h"

namespace notifiertest {

// Holds a table of valid command lines, each with the values a correct parse yields and the line
// printed for it. The expected values are written out rather than computed, so they check the
// parser independently. For example, -c X bob a:b c:d gives app "X", both flags false, no link,
// and the summary "vakokronotify: bob <- c:d (app X)". A row added to kRequests has to satisfy
// each test that runs over the table, so its fields must agree with its args.
struct RequestCase : testenv::NamedRow<RequestCase> {
  std::vector<std::string> args;
  // Rows are initialised by position, so the fields from here on must keep this order; two swapped
  // strings would still compile.
  const char* app;
  // False for an explicit "-b false" and also when -b is absent, as in MinimalToUser.
  bool bubble;
  bool email;
  // Exactly as typed: the "@" of a group stays, as in "@ops".
  const char* to;
  // Does not appear in summary, which shows only the message key.
  const char* titleKey;
  const char* messageKey;
  const char* linkOpen;  // null: no link markup
  const char* summary;   // the program's line on stdout
};

// Used twice in its row, as an argument and as the expected linkOpen, so the two cannot drift
// apart. Being inline, it is a single object however many sources include the header.
inline constexpr char kPluginLink[] =
    "<a data-vako-app=\"VAKO.Trovik.Application\" data-vako-fn=\"preference\">";

// The plug-in's own request first, then the corners of the syntax.
inline const RequestCase kRequests[] = {
    {"PluginInvocation",
     {"-c", "VAKO.Trovik.Application", "-b", "true", "-e", "false", "@administrators",
      "app:displayname", "error:index_db_corrupt", kPluginLink, "</a>"},
     "VAKO.Trovik.Application",
     true,
     false,
     "@administrators",
     "app:displayname",
     "error:index_db_corrupt",
     kPluginLink,
     "vakokronotify: @administrators <- error:index_db_corrupt "
     "(app VAKO.Trovik.Application, bubble, link)\n"},
    {"MinimalToUser",
     {"-c", "X", "bob", "a:b", "c:d"},
     "X",
     false,
     false,
     "bob",
     "a:b",
     "c:d",
     nullptr,
     "vakokronotify: bob <- c:d (app X)\n"},
    {"AttachedValuesAndOptionEnd",
     {"-cApp.Id", "-etrue", "-bfalse", "--", "@ops", "t:title", "m:msg", "<a>", "</a>"},
     "App.Id",
     false,
     true,
     "@ops",
     "t:title",
     "m:msg",
     "<a>",
     "vakokronotify: @ops <- m:msg (app App.Id, email, link)\n"},
    {"OperandsAfterDoubleDashMayLookLikeOptions",
     {"-c", "X", "--", "-bob", "a:b", "c:d"},
     "X",
     false,
     false,
     "-bob",
     "a:b",
     "c:d",
     nullptr,
     "vakokronotify: -bob <- c:d (app X)\n"},
    {"LoneDashIsAnOperand",
     {"-c", "X", "-", "a:b", "c:d"},
     "X",
     false,
     false,
     "-",
     "a:b",
     "c:d",
     nullptr,
     "vakokronotify: - <- c:d (app X)\n"},
    // An option's value may itself begin with a dash when attached.
    {"AttachedValueStartingWithADash",
     {"-c-X", "bob", "a:b", "c:d"},
     "-X",
     false,
     false,
     "bob",
     "a:b",
     "c:d",
     nullptr,
     "vakokronotify: bob <- c:d (app -X)\n"},
    {"AnchorWithAttributesAfterWhiteSpace",
     {"-c", "X", "bob", "a:b", "c:d", "<a\thref=\"x\">", "</a>"},
     "X",
     false,
     false,
     "bob",
     "a:b",
     "c:d",
     "<a\thref=\"x\">",
     "vakokronotify: bob <- c:d (app X, link)\n"},
    {"AnchorWithAttributesAfterALineBreak",
     {"-c", "X", "bob", "a:b", "c:d", "<a\nhref=\"x\">", "</a>"},
     "X",
     false,
     false,
     "bob",
     "a:b",
     "c:d",
     "<a\nhref=\"x\">",
     "vakokronotify: bob <- c:d (app X, link)\n"},
    {"AnchorWithAttributesAfterACarriageReturn",
     {"-c", "X", "bob", "a:b", "c:d", "<a\rhref=\"x\">", "</a>"},
     "X",
     false,
     false,
     "bob",
     "a:b",
     "c:d",
     "<a\rhref=\"x\">",
     "vakokronotify: bob <- c:d (app X, link)\n"},
    {"TextNeedingEscapes",
     {"-c", "X", "j\xc3\xbcrgen", "a:b\"q", "c:d\\e", "<a title=\"x\ny\">", "</a>"},
     "X",
     false,
     false,
     "j\xc3\xbcrgen",
     "a:b\"q",
     "c:d\\e",
     "<a title=\"x\ny\">",
     "vakokronotify: j\xc3\xbcrgen <- c:d\\e (app X, link)\n"},
};

}  // namespace notifiertest
