/*
 * Runs programs in a controlled environment and reduces the text they print to sets and maps that
 * tests can compare. A page goes from renderPage through section to the tagged-paragraph readers
 * or pageExitStatuses, while help text goes straight to describedOptions or helpExitStatuses. The
 * page readers depend on man's column layout, so the fixed rendering width and the seven-column
 * patterns belong together. Calls share no state beyond constant regexes, built on first use.
 */
#include "doc_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace zel_docs {
namespace {

// Limit for one child process, not for a whole test.
constexpr int kTimeoutSeconds = 60;

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Collects capture group 1 of each match, so a pattern passed here must hold the wanted text in
// that group and use (?:...) for groups before it. Duplicates collapse in the set.
std::set<std::string> matches(const std::string &text, const std::regex &pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.insert((*it)[1]);
    }
    return found;
}

// The tag lines of a rendered section: text at the section's own indent of
// seven columns (paragraph bodies are indented further).
std::vector<std::string> tagLines(const std::string &sectionText) {
    std::vector<std::string> tags;
    // The \S directly after seven blanks rejects deeper lines: with eight blanks the eighth
    // character is itself a blank.
    static const std::regex tag("^ {7}(\\S.*)$");
    for (const std::string &line : lines(sectionText)) {
        std::smatch match;
        if (std::regex_match(line, match, tag)) {
            tags.push_back(match[1]);
        }
    }
    return tags;
}

}  // namespace

zel_e2e::Environment baseEnvironment(const std::string &locale) {
    zel_e2e::Environment env = zel_e2e::sanitizerSettings();
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["LC_ALL"] = locale;
    // Never the machine's own config file.
    env["ZEL_SYSTEM_CONFIG"] = "/nonexistent/zel/config.toml";
    return env;
}

zel_e2e::RunOutcome run(const std::string &program, const std::vector<std::string> &args,
                        const zel_e2e::Environment &extra, const std::string &input) {
    zel_e2e::Environment env = baseEnvironment();
    for (const auto &entry : extra) {
        // Entries in extra win over the base, which is how renderPage replaces LC_ALL.
        env[entry.first] = entry.second;
    }
    return zel_e2e::runChild(program, args, env, input, kTimeoutSeconds);
}

std::string describe(const zel_e2e::RunOutcome &outcome) {
    return "exit " + std::to_string(outcome.exitCode) + (outcome.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + outcome.out + "\n--- stderr\n" + outcome.err;
}

std::string renderPage(const std::string &path, const std::string &locale) {
    const zel_e2e::RunOutcome outcome =
        run(ZEL_DOCS_MAN, {"-l", path}, {{"LC_ALL", locale}, {"MANWIDTH", "80"}});
    // EXPECT, not ASSERT: gtest's fatal assertions need a function returning void.
    EXPECT_EQ(outcome.exitCode, 0) << "man -l " << path << ": " << describe(outcome);
    return outcome.exitCode == 0 ? outcome.out : std::string();
}

std::string section(const std::string &rendered, const std::string &title) {
    std::string text;
    bool inside = false;
    static const std::regex heading("^[A-Z][A-Z ]*$");
    for (const std::string &line : lines(rendered)) {
        if (std::regex_match(line, heading)) {
            // Any heading switches the state, so a section ends at the next one whatever its name.
            // Indented lines, or one such as "ZELCLI(1)", do not count as headings.
            inside = line == title;
            continue;
        }
        if (inside) {
            text += line + "\n";
        }
    }
    return text;
}

std::set<std::string> taggedOptions(const std::string &sectionText) {
    std::set<std::string> options;
    static const std::regex option("^(-[-A-Za-z0-9]+)(?:,| |$)");
    for (std::string tag : tagLines(sectionText)) {
        std::smatch match;
        // Peels options off the front: "-m, --system MSN" yields -m, the rest without its leading
        // blank yields --system, and "MSN" ends the loop. An option standing behind an argument is
        // not reached.
        while (std::regex_search(tag, match, option)) {
            options.insert(match[1]);
            tag = match.suffix().str();
            tag.erase(0, tag.find_first_not_of(' '));
        }
    }
    return options;
}

std::set<std::string> taggedSettings(const std::string &sectionText) {
    std::set<std::string> settings;
    // A name must be followed by a comma and blank or by the line's end, so "NOTE that" adds
    // nothing.
    static const std::regex setting("^([A-Z][A-Z0-9_]*)(?:, |$)");
    for (std::string tag : tagLines(sectionText)) {
        std::smatch match;
        while (std::regex_search(tag, match, setting)) {
            settings.insert(match[1]);
            tag = match.suffix().str();
        }
    }
    return settings;
}

std::set<std::string> taggedWords(const std::string &sectionText) {
    std::set<std::string> words;
    for (const std::string &tag : tagLines(sectionText)) {
        words.insert(tag.substr(0, tag.find(' ')));
    }
    return words;
}

std::set<std::string> longOptions(const std::string &text) {
    // The character before the dashes may not be a dash, letter or digit, so "a--bc" is skipped.
    // The last one must be a letter or digit, so "--dry-" gives "--dry".
    static const std::regex option("(?:^|[^-A-Za-z0-9])(--[a-z][-a-z0-9]*[a-z0-9])");
    return matches(text, option);
}

std::set<std::string> shortOptions(const std::string &text) {
    // The lookahead rejects "-rf" and consumes nothing, so the comma in "-m,-s" can still
    // introduce -s.
    static const std::regex option("(?:^|[ ,(\\[|])(-[A-Za-z])(?![-A-Za-z0-9])");
    return matches(text, option);
}

std::set<std::string> settingNames(const std::string &text) {
    static const std::regex setting("\\b(ZEL_[A-Z][A-Z0-9_]*)");
    return matches(text, setting);
}

std::set<std::string> describedOptions(const std::string &help) {
    std::set<std::string> options;
    for (const std::string &line : lines(help)) {
        if (line.compare(0, 3, "  -") == 0) {
            // The search starts past the indent, whose own two blanks would otherwise end the tag
            // at once. Cutting at the next double blank keeps out options that the description
            // merely mentions.
            const std::string tag = line.substr(0, line.find("  ", 2));
            for (const auto &found : {shortOptions(tag), longOptions(tag)}) {
                options.insert(found.begin(), found.end());
            }
        }
    }
    return options;
}

std::string flattened(const std::string &text) {
    static const std::regex brokenWord("([A-Za-z])-\\n\\s+");
    static const std::regex blanks("\\s+");
    // Must precede the collapsing of blanks: "read-\n  only" becomes "read-only" here, but would
    // end as "read- only" the other way round.
    std::string joined = std::regex_replace(text, brokenWord, "$1-");
    joined = std::regex_replace(joined, blanks, " ");
    const size_t first = joined.find_first_not_of(' ');
    const size_t last = joined.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : joined.substr(first, last - first + 1);
}

namespace {

// Rows "<status><two or more blanks><meaning>" after a line matching start,
// each continued by the lines indented deeper than its status, up to a blank
// line or a line that is no part of a row.
std::map<int, std::string> statusTable(const std::vector<std::string> &rows, const std::regex &row,
                                       const std::regex &continued) {
    std::map<int, std::string> table;
    int code = -1;
    std::string meaning;
    // Stores the open row, if there is one; code -1 means none is open. A repeated status keeps
    // its last meaning.
    auto close = [&]() {
        if (code >= 0) {
            table[code] = flattened(meaning);
        }
        code = -1;
        meaning.clear();
    };
    for (const std::string &line : rows) {
        std::smatch match;
        // With the help patterns, "  64  usage: bad" opens row 64 and "      option" extends it to
        // "usage: bad option". A line fitting both patterns opens a new row, because this test
        // comes first.
        if (std::regex_match(line, match, row)) {
            close();
            code = std::stoi(match[1]);
            meaning = match[2];
        } else if (code >= 0 && std::regex_match(line, continued)) {
            meaning += "\n" + line;
        } else if (code >= 0) {
            close();
        }
    }
    // The last row has no later line to close it.
    close();
    return table;
}

}  // namespace

std::map<int, std::string> helpExitStatuses(const std::string &help) {
    const std::vector<std::string> all = lines(help);
    std::vector<std::string> rows;
    bool inside = false;
    for (const std::string &line : all) {
        if (line == "Exit status:") {
            inside = true;
        } else if (inside) {
            rows.push_back(line);
        }
    }
    static const std::regex row("^ +([0-9]+)  (\\S.*)$");
    // Six blanks is the column where the meaning starts after a two-digit status, as in "  64
    // usage".
    static const std::regex continued("^ {6}\\S.*$");
    return statusTable(rows, row, continued);
}

// Expects the text of one section, not a whole page. Rows have exactly seven blanks and
// continuations at least eight, so no line fits both patterns.
std::map<int, std::string> pageExitStatuses(const std::string &sectionText) {
    static const std::regex row("^ {7}([0-9]+) {2,}(\\S.*)$");
    static const std::regex continued("^ {8,}\\S.*$");
    return statusTable(lines(sectionText), row, continued);
}

}  // namespace zel_docs
