// Targets from files: -m @FILE, -t @FILE and @- expand to the file's names,
// each checked before anything is sent; every refusal is one line naming the
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_words.h"
#include "host_test_support.h"
#include "target_file.h"
#include "zelhost_exit.h"

namespace {

using zelcli::OptionError;
using Words = std::vector<std::string>;

// The tests follow a targets file through its stages: readTargetFile fetches the text,
// parseTargetNames turns it into names, and expandTargetFiles does both for the @ words of a
// command line. The first tests parse text held in memory through namesOf and refusalOf, where
// t.txt is just the label used in messages. Later ones use real files, and a Pipe in place of
// standard input. Refusals are checked for their wording, and most also for being a single line.
std::vector<std::string> namesOf(const std::string &text) {
    std::vector<std::string> names;
    std::string why;
    EXPECT_TRUE(zelcli::parseTargetNames(text, "t.txt", &names, &why)) << why;
    return names;
}

// The counterpart of namesOf: the text must be refused, and the reason is returned for the caller
// to compare. It may hold no line break even when the refused name has odd characters in it.
std::string refusalOf(const std::string &text) {
    std::vector<std::string> names;
    std::string why;
    EXPECT_FALSE(zelcli::parseTargetNames(text, "t.txt", &names, &why)) << text;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    return why;
}

TEST(TargetFile, OneNameALineWithBlanksAndCommentsLeftOut) {
    struct Case {
        const char *text;
        Words names;
    };
    // Blanks around a name are trimmed, and a line is a comment when # is its first character
    // after the blanks, so A#1 remains a name. A file without names is no error at this stage; the
    // expansion is what refuses it.
    const Case cases[] = {
        {"db01:DB\nmq01:QM\n", {"db01:DB", "mq01:QM"}},
        {"db01:DB\nmq01:QM", {"db01:DB", "mq01:QM"}},        // no last line break
        {"db01:DB\r\nmq01:QM\r\n", {"db01:DB", "mq01:QM"}},  // CRLF
        {"  db01:DB \t\n\n   \n\t\nORDERS\n", {"db01:DB", "ORDERS"}},
        {"# the databases\n  # indented comment\nORDERS\n#BILLING\n", {"ORDERS"}},
        // Within a file a name is taken as it stands: '@', '#' and quotes too.
        {"@ORDERS\nA#1\nO'Brien&Co\n", {"@ORDERS", "A#1", "O'Brien&Co"}},
        {"", {}},
        {"\n# only comments\n", {}},
        // A UTF-8 byte order mark before the first name, and only there.
        {"\xEF\xBB\xBFORDERS\nBILLING\n", {"ORDERS", "BILLING"}},
        {"\xEF\xBB\xBF# comment\nORDERS\n", {"ORDERS"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(namesOf(c.text), c.names) << c.text;
    }
}

TEST(TargetFile, ANameTheCommandCannotTakeIsRefusedWithItsLine) {
    struct Case {
        std::string text;
        const char *says;
    };
    const Case cases[] = {
        {"ORDERS\n-f\n", "the targets file t.txt, line 2: the name -f starts with '-'"},
        {"ORDERS\n\ndb01:DB mq01:QM\n", "line 3: more than one word (db01:DB mq01:QM); give one"},
        {"ORDERS # the orders\n", "line 1: more than one word"},
        {"A\x1b[2J\n", "line 1: the name A?[2J holds a control character"},
        {std::string("A\0B\n", 4), "line 1: the name A?B holds a control character"},
    };
    for (const Case &c : cases) {
        const std::string why = refusalOf(c.text);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

TEST(TargetFile, TheNumberOfNamesIsBoundedOverAllFiles) {
    std::string text;
    for (size_t i = 0; i < zelcli::kMaxTargetNames; ++i) {
        text += "h" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(namesOf(text).size(), zelcli::kMaxTargetNames);
    const std::string why = refusalOf(text + "one-more\n");
    EXPECT_NE(why.find("the targets file t.txt brings the run over 10000 targets, the most one "
                       "run takes (at line 10001)"),
              std::string::npos)
        << why;

    // Two files that are each within the bound, but not together.
    hosttest::TempDir dir;
    // Half the bytes, not half the names: the cut falls at byte 29445, after 5092 whole names and
    // the start of another. That is 5093 names, so together with the second file's 10000 the run
    // comes to 15093.
    const std::string first = dir.write("first.txt", text.substr(0, text.size() / 2));
    const std::string second = dir.write("second.txt", text);
    Words expanded;
    OptionError error;
    EXPECT_FALSE(zelcli::expandTargetFiles({"-m", "@" + first, "@" + second, "-f"}, true,
                                           STDIN_FILENO, &expanded, &error));
    // The message names the file that crossed the bound, not the one before it.
    EXPECT_NE(error.message.find("second.txt brings the run over 10000 targets"), std::string::npos)
        << error.message;
}

TEST(TargetFile, AFileThatCannotBeReadSaysWhy) {
    hosttest::TempDir dir;
    std::string text;
    std::string why;
    EXPECT_FALSE(zelcli::readTargetFile(dir.path() + "/none.txt", STDIN_FILENO, &text, &why));
    EXPECT_EQ(
        why, "cannot read the targets file " + dir.path() + "/none.txt: No such file or directory");
    // Only a regular file: refused at once, a FIFO that no one writes to too.
    const std::string fifo = dir.path() + "/fifo";
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that did not find out the kind of file without waiting would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *kind;
    };
    for (const Case &c :
         {Case{dir.path(), "a folder"}, Case{fifo, "a FIFO"}, Case{"/dev/null", "a device"}}) {
        EXPECT_FALSE(zelcli::readTargetFile(c.path, STDIN_FILENO, &text, &why));
        EXPECT_EQ(why, "the targets file " + c.path + " is " + c.kind +
                           ", not a regular file; give a file, or @- to read the names from "
                           "standard input");
    }
    unlink(fifo.c_str());

    // The greatest size that is still read. One long line of a's is enough, because this step
    // reads bytes and does not look for names.
    const std::string large = dir.write("large.txt", std::string(zelcli::kMaxTargetFileBytes, 'a'));
    EXPECT_TRUE(zelcli::readTargetFile(large, STDIN_FILENO, &text, &why)) << why;
    EXPECT_EQ(text.size(), zelcli::kMaxTargetFileBytes);
    const std::string larger =
        dir.write("larger.txt", std::string(zelcli::kMaxTargetFileBytes + 1, 'a'));
    EXPECT_FALSE(zelcli::readTargetFile(larger, STDIN_FILENO, &text, &why));
    EXPECT_EQ(why, "the targets file " + larger +
                       " is larger than 1 MiB, the most zelcli reads; split it over runs");
    // The successful read before left kMaxTargetFileBytes characters in text, so finding it empty
    // shows that a refusal clears the output.
    EXPECT_TRUE(text.empty());
}

// A pipe holding text, its read end standing in for standard input.
class Pipe {
  public:
    explicit Pipe(const std::string &text) {
        EXPECT_EQ(pipe(ends_), 0);
        // The whole text is written before anyone reads, so it has to fit into the pipe's buffer;
        // a longer one would block here.
        EXPECT_EQ(write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // With the write end closed, a reader reaches the end of the input after the text and does
        // not wait for more.
        close(ends_[1]);
    }
    ~Pipe() { close(ends_[0]); }
    // A copy would close the same descriptor a second time.
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    int readEnd() const { return ends_[0]; }

  private:
    int ends_[2];
};

TEST(TargetFile, FilesExpandAmongNamesGivenAsTheyAre) {
    hosttest::TempDir dir;
    const std::string systems = dir.write("systems.txt", "# two\ndb01:DB\nmq01:QM\n");
    const std::string types = dir.write("types.txt", "ux\nlz\n");
    struct Case {
        Words words;
        Words expanded;
    };
    // Names from a file take the place of its @ word, and the words around them keep their order.
    // A doubled @ loses just one: @@ORDERS becomes @ORDERS, and @@@x becomes @@x, without a file
    // being opened.
    const Case cases[] = {
        {{"-m", "@" + systems, "-f"}, {"-m", "db01:DB", "mq01:QM", "-f"}},
        {{"--SYSTEM", "ORDERS", "@" + systems, "BILLING"},
         {"--SYSTEM", "ORDERS", "db01:DB", "mq01:QM", "BILLING"}},
        {{"-n", "db01:VQ", "-t", "@" + types, "db"}, {"-n", "db01:VQ", "-t", "ux", "lz", "db"}},
        // A name starting with @ is given with two; so is a node's.
        {{"-m", "@@ORDERS", "@@@x"}, {"-m", "@ORDERS", "@@x"}},
        {{"-n", "@@node", "-t", "db"}, {"-n", "@node", "-t", "db"}},
        {{"-m", "db01:DB", "-f"}, {"-m", "db01:DB", "-f"}},
    };
    for (const Case &c : cases) {
        Words expanded;
        OptionError error;
        EXPECT_TRUE(zelcli::expandTargetFiles(c.words, false, STDIN_FILENO, &expanded, &error))
            << error.message;
        EXPECT_EQ(expanded, c.expanded) << c.words[1];
    }

    Pipe input("ORDERS\nBILLING\n");
    Words expanded;
    OptionError error;
    // The flag is true because standard input is used up by the names and could not answer a
    // question as well.
    EXPECT_TRUE(zelcli::expandTargetFiles({"-m", "@-", "db01:DB", "-f"}, true, input.readEnd(),
                                          &expanded, &error))
        << error.message;
    EXPECT_EQ(expanded, (Words{"-m", "ORDERS", "BILLING", "db01:DB", "-f"}));
}

TEST(TargetFile, EachRefusalOfAnExpansionIsAUsageErrorOfOneLine) {
    hosttest::TempDir dir;
    const std::string empty = dir.write("empty.txt", "# nothing yet\n\n");
    const std::string systems = dir.write("systems.txt", "ORDERS\n");
    struct Case {
        Words words;
        bool noQuestion;
        std::string says;
    };
    // The flag is false in one case only, where @- would leave no input for the answer. Standard
    // input can be read to its end just once, hence the refusal of a second @-.
    const Case cases[] = {
        {{"-m", "@" + dir.path() + "/none.txt"},
         true,
         "cannot read the targets file " + dir.path() + "/none.txt: No such file"},
        {{"-m", "@" + empty}, true, "the targets file " + empty + " names no target"},
        {{"-m", "@"}, true, "no file named after @ (-m @FILE, or @- for standard input)"},
        {{"-n", "@" + systems, "-t", "db"}, true, "the option -n takes one name, not a file"},
        {{"-m", "@-"},
         false,
         "-m @- reads the targets from standard input, where the question could not be answered: "
         "pass -f, or --plan before the command word"},
        {{"-m", "@-", "-t", "@-"}, true, "@- is given twice"},
    };
    for (const Case &c : cases) {
        // It holds a valid name, so neither refusal of @- can come from empty input.
        Pipe input("ORDERS\n");
        Words expanded;
        OptionError error;
        EXPECT_FALSE(
            zelcli::expandTargetFiles(c.words, c.noQuestion, input.readEnd(), &expanded, &error))
            << c.says;
        EXPECT_EQ(error.exitStatus, ZELCLI_EXIT_USAGE) << c.says;
        // Only part of the message is compared; the first case, for one, stops before the end of
        // the system's error text.
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        EXPECT_EQ(error.message.find('\n'), std::string::npos) << error.message;
    }
}

}  // namespace
