// The option helpers: the values of one option, from the first word that
// matches one of its forms up to the next word beginning with '-'.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_assertions.h"
#include "scripted_host.h"
#include "zelagent.h"

namespace {

using zeltest::Probe;
using zeltest::Script;
using zeltest::Transcript;
using Words = std::vector<std::string>;

using ArrayHelper = void (*)(int, char *[], ZEL::Array<ZEL::String> &, ZEL::Array<ZEL::String> &,
                             bool);
using PlainHelper = void (*)(int, char *[], char **, int, char ***, int *);

// One row feeds both helpers: the array helper is checked against upper and asTyped, the pointer
// helper against asTyped alone. Since "-" stands for an empty list, a row cannot expect a value
// that is itself a lone dash.
struct OptionCase {
    const char *name;
    Words argv;           // the whole vector, words 0 and 1 included
    std::string upper;    // values with upper-casing, joined with "|"; "-" for none
    std::string asTyped;  // values without it
};

// The forms are "-t" and "--type" throughout.
const std::vector<OptionCase> kCases = {
    {"case_ignored", {"zelcli", "cmd", "-T", "a", "b"}, "A|B", "a|b"},
    {"stops_at_dash", {"zelcli", "cmd", "-t", "a", "-f", "b"}, "A", "a"},
    {"first_match_only", {"zelcli", "cmd", "-t", "-f", "-t", "x"}, "-", "-"},
    {"long_then_short", {"zelcli", "cmd", "--type", "a", "-t", "b"}, "A", "a"},
    {"option_last", {"zelcli", "cmd", "x", "-t"}, "-", "-"},
    {"negative_number_ends", {"zelcli", "cmd", "-t", "-5"}, "-", "-"},
    {"empty_word_is_a_value", {"zelcli", "cmd", "-t", "", "x"}, "|X", "|x"},
    {"prefix_no_match", {"zelcli", "cmd", "-tx", "a"}, "-", "-"},
    {"positions_0_and_1_ignored", {"-t", "-t", "a", "b"}, "-", "-"},
    {"long_upper", {"zelcli", "cmd", "--TYPE", "mixed", "Case"}, "MIXED|CASE", "mixed|Case"},
};

// Keeps an empty list apart from a list of empty strings: no values give "-", one empty value
// gives "", and the two values "" and "X" give "|X".
std::string joined(const std::vector<std::string> &values) {
    if (values.empty()) {
        return "-";
    }
    std::string out;
    for (size_t k = 0; k < values.size(); ++k) {
        out += (k ? "|" : "") + values[k];
    }
    return out;
}

// Owns a private copy of the words plus the writable pointer array a main-style function takes.
// The pointers lead into this object's own strings, so a copied Vector would still point at the
// original's words, and words must not grow or shrink after construction.
struct Vector {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit Vector(const Words &w) : words(w) {
        for (auto &word : words) {
            // For an empty word this is the address of its terminator, so the helper still sees a
            // valid empty C string.
            argv.push_back(&word[0]);
        }
        // Ends the array with a null pointer as main's argv does; argc() counts the words and so
        // leaves it out.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

std::vector<std::string> texts(ZEL::Array<ZEL::String> &values) {
    std::vector<std::string> out;
    for (unsigned k = 0; k < values.getSize(); ++k) {
        ZEL::CharStar text = values[k].c_str();
        out.push_back(static_cast<char *>(text));
    }
    return out;
}

// The probe body only records notes; the expectations are compared afterwards against the
// transcript, row by row, under names built from the case name.
TEST(OptionArray, TableOfCases) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        auto helper = p.sym<ArrayHelper>("getCmdLineArgsArray");
        for (const auto &c : kCases) {
            for (bool upper : {true, false}) {
                // Vector and arrays are built anew for each pass, so nothing the upper-casing pass
                // changes can reach the pass that keeps the typed text.
                Vector v(c.argv);
                ZEL::Array<ZEL::String> forms;
                forms.append(ZEL::String("-t"));
                forms.append(ZEL::String("--type"));
                ZEL::Array<ZEL::String> values;
                helper(v.argc(), v.argv.data(), forms, values, upper);
                p.note(std::string(c.name) + (upper ? ".upper" : ".typed"), joined(texts(values)));
                // Forms and words are noted after the call, so upper-casing done in place would
                // show up here, for example as "-T" instead of "-t".
                p.note(std::string(c.name) + ".forms", joined(texts(forms)));
                p.note(std::string(c.name) + ".argv", joined(v.words));
            }
        }
    });
    ASSERT_RUN_CLEAN(t);
    for (const auto &c : kCases) {
        EXPECT_EQ(t.notes[std::string(c.name) + ".upper"], c.upper) << c.name;
        EXPECT_EQ(t.notes[std::string(c.name) + ".typed"], c.asTyped) << c.name;
        EXPECT_EQ(t.notes[std::string(c.name) + ".forms"], "-t|--type") << c.name;
        EXPECT_EQ(t.notes[std::string(c.name) + ".argv"], joined(c.argv)) << c.name;
    }
    // The helper writes no trace lines.
    EXPECT_TRUE(t.trace.empty()) << t.describe();
}

// The helper must append to the array it is given and not clear it, and upper-casing goes on the
// new values: "OLD" followed by a and b gives "OLD|A|B".
TEST(OptionArray, ValuesAlreadyThereStayInFront) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        Vector v({"zelcli", "cmd", "-t", "a", "b"});
        ZEL::Array<ZEL::String> forms;
        forms.append(ZEL::String("-t"));
        ZEL::Array<ZEL::String> values;
        values.append(ZEL::String("OLD"));
        p.sym<ArrayHelper>("getCmdLineArgsArray")(v.argc(), v.argv.data(), forms, values, true);
        p.note("values", joined(texts(values)));
    });
    ASSERT_RUN_CLEAN(t);
    EXPECT_EQ(t.notes["values"], "OLD|A|B");
}

TEST(OptionPointers, TableOfCases) {
    Transcript t = zeltest::runProbe(Script{}, [](Probe &p) {
        auto helper = p.sym<PlainHelper>("getCmdLineArgs");
        for (const auto &c : kCases) {
            Vector v(c.argv);
            char shortForm[] = "-t";
            char longForm[] = "--type";
            char *forms[] = {shortForm, longForm};
            // A marker that is never dereferenced. As values starts out as the address of this
            // variable, comparing against that address later tells whether the helper replaced the
            // caller's pointer.
            char *unwritten = reinterpret_cast<char *>(0x1);
            char **values = &unwritten;
            // Starts at a value no case can produce, so a noted "0" proves the helper wrote the
            // count even when no word matched.
            int count = 99;
            helper(v.argc(), v.argv.data(), forms, 2, &values, &count);
            std::string name(c.name);
            p.note(name + ".count", std::to_string(count));
            // This has to come before values is read or freed, because here it still points at a
            // local variable and not at a heap array.
            if (values == &unwritten) {
                p.note(name + ".values", "unwritten");
                continue;
            }
            std::vector<std::string> found;
            bool intoArgv = true;
            for (int k = 0; k < count; ++k) {
                found.push_back(values[k]);
                bool inVector = false;
                for (int w = 0; w < v.argc(); ++w) {
                    // Compares addresses and not text: a duplicated "a" would read the same but
                    // fail, since the entries must point into the caller's own words.
                    inVector = inVector || values[k] == v.argv[w];
                }
                intoArgv = intoArgv && inVector;
            }
            p.note(name + ".values", joined(found));
            p.note(name + ".intoArgv", intoArgv ? "yes" : "no");
            std::free(values);  // the caller releases the array, not its entries
        }
    });
    ASSERT_RUN_CLEAN(t);
    for (const auto &c : kCases) {
        std::string name(c.name);
        // Rows without values check only the count here; whether an array was handed out differs
        // between them and is checked by name below.
        if (c.asTyped == "-") {
            // Either no match (values unwritten) or a match with no value.
            EXPECT_EQ(t.notes[name + ".count"], "0") << name;
            continue;
        }
        EXPECT_EQ(t.notes[name + ".values"], c.asTyped) << name;
        EXPECT_EQ(t.notes[name + ".intoArgv"], "yes") << name << ": values must be argv's words";
    }
    // No matching word at all: the caller's pointer is left as it was.
    EXPECT_EQ(t.notes["option_last.values"], "unwritten");
    EXPECT_EQ(t.notes["prefix_no_match.values"], "unwritten");
    // The search starts at word 2, so the "-t" in words 0 and 1 is passed over and the remaining
    // "a" and "b" match no form.
    EXPECT_EQ(t.notes["positions_0_and_1_ignored.values"], "unwritten");
    // A match with no value hands out an array with room for nothing.
    EXPECT_EQ(t.notes["first_match_only.values"], "-");
    // "-t" did match, so an array is handed out, but "-5" begins with a dash and ends the values
    // before the first one.
    EXPECT_EQ(t.notes["negative_number_ends.values"], "-");
}

}  // namespace
