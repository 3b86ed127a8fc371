// Reading the manual pages and the help texts the way a user sees them: pages
// rendered by man, the help of the built programs, and the parts of both that
// the tests compare.
#ifndef ZEL_DOCS_DOC_TEXT_H
#define ZEL_DOCS_DOC_TEXT_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_run.h"

namespace zel_docs {

// PATH, a fixed locale and the test's own sanitizer settings; nothing else.
zel_e2e::Environment baseEnvironment(const std::string &locale = "C");

// program ARGS (argv[0] is the program) with the base environment plus extra.
zel_e2e::RunOutcome run(const std::string &program, const std::vector<std::string> &args,
                        const zel_e2e::Environment &extra = {}, const std::string &input = "");

// Exit status and both outputs, for the message of a failed assertion.
std::string describe(const zel_e2e::RunOutcome &outcome);

// The page at path rendered by man -l, 80 columns wide, in locale. Empty
// (with a test failure added) when man fails.
std::string renderPage(const std::string &path, const std::string &locale = "C");

// The lines of the rendered section whose heading is title, up to the next
// heading. Empty when the page has no such section.
std::string section(const std::string &rendered, const std::string &title);

// The options named at the start of a section's tagged paragraphs
// ("       -m, --system MSN..." gives -m and --system), and the settings
// ("       ZEL_SERVER, ZEL_USER" gives both).
std::set<std::string> taggedOptions(const std::string &sectionText);
std::set<std::string> taggedSettings(const std::string &sectionText);
// The first word of every tagged paragraph ("       help [COMMAND]" gives help).
std::set<std::string> taggedWords(const std::string &sectionText);

// Every long option (--name) and every short option (-x) a text mentions.
std::set<std::string> longOptions(const std::string &text);
std::set<std::string> shortOptions(const std::string &text);
// The options a command's help describes: those named at the start of its
// lines "  -m, --system MSN  ..." (short and long).
std::set<std::string> describedOptions(const std::string &help);

// Every ZEL_NAME a text mentions.
std::set<std::string> settingNames(const std::string &text);

// Words joined by single blanks, and a word broken after a hyphen at a line's
// end joined again.
std::string flattened(const std::string &text);

// A table of exit statuses, status to meaning (flattened): from zelcli's
// help ("  64  usage: ...") or from a rendered page's EXIT STATUS section.
std::map<int, std::string> helpExitStatuses(const std::string &help);
std::map<int, std::string> pageExitStatuses(const std::string &sectionText);

}  // namespace zel_docs

#endif
