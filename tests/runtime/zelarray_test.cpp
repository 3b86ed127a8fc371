// ZEL::Array of ZEL::String: exact growth, the block shape that copies and
// clear leave, bad indexes (a line on standard output, then the exception),
// insertion and removal, and what the template asks of its element type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "posix_match.h"
#include "zelarryi.h"
#include "zelstring.h"

namespace {

using ::testing::ElementsAre;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Strings = ZEL::Array<ZEL::String>;

std::string text(const ZEL::String &s) {
    return std::string(static_cast<char *>(s.c_str()));
}

std::vector<std::string> contents(Strings &a) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < a.getSize(); ++i) {
        out.push_back(text(a[i]));
    }
    return out;
}

Strings of(std::initializer_list<const char *> texts) {
    Strings a;
    for (const char *t : texts) {
        a.append(ZEL::String(t));
    }
    return a;
}

// Runs action, which must throw the bad-index exception after printing its
// line; returns the printed line.
template <class Action>
std::string badIndexLine(Action action) {
    CaptureStdout();
    bool thrown = false;
    int line = 0;
    std::string file;
    try {
        action();
    } catch (const ZEL::IndexOutOfBoundsException &e) {
        thrown = true;
        std::vector<std::string> parts;
        EXPECT_TRUE(zeltest::fullMatch(e.text, "line: ([0-9]+), file: (.+)", &parts)) << e.text;
        if (parts.size() == 3) {
            line = std::atoi(parts[1].c_str());
            file = parts[2];
        }
    }
    std::string printed = GetCapturedStdout();
    EXPECT_TRUE(thrown) << "no IndexOutOfBoundsException";
    if (thrown) {
        EXPECT_EQ(printed, "IndexOutOfBoundsException " + file + ":" + std::to_string(line) + "\n");
        EXPECT_THAT(file, ::testing::EndsWith("zelarryi.h"));
        // The line named is the failing check's own.
        std::ifstream header(file);
        std::string source;
        for (int n = 0; n < line && std::getline(header, source); ++n) {
        }
        EXPECT_THAT(source, ::testing::HasSubstr("checkIndex(")) << file << ":" << line;
    }
    return printed;
}

TEST(ZelArray, GrowsToExactlyWhatIsNeeded) {
    Strings a;
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getCapacity(), 8u);
    const char *names[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
    for (int i = 0; i < 8; ++i) {
        a.append(names[i]);
    }
    EXPECT_EQ(a.getCapacity(), 8u);
    a.append(names[8]);
    EXPECT_EQ(a.getCapacity(), 9u);
    a.append(names[9]);
    EXPECT_EQ(a.getCapacity(), 10u);
    EXPECT_THAT(contents(a),
                ElementsAre("s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"));

    ZEL::String more[] = {"m0", "m1", "m2"};
    a.append(more, 3);
    EXPECT_EQ(a.getCapacity(), 13u);
    EXPECT_EQ(text(a[12]), "m2");
    a.reserveCapacity(5);  // never shrinks
    EXPECT_EQ(a.getCapacity(), 13u);
    a.reserveCapacity(40);
    EXPECT_EQ(a.getCapacity(), 40u);
    EXPECT_EQ(a.getSize(), 13u);
    EXPECT_EQ(text(a[0]), "s0");
}

TEST(ZelArray, CountConstructorAndClear) {
    Strings a(3);
    EXPECT_EQ(a.getSize(), 3u);
    EXPECT_EQ(a.getCapacity(), 13u);
    EXPECT_THAT(contents(a), ElementsAre("", "", ""));
    Strings none(0);
    EXPECT_EQ(none.getSize(), 0u);
    EXPECT_EQ(none.getCapacity(), 10u);

    Strings big;
    big.reserveCapacity(100);
    big.append("x");
    big.append("y");
    big.clear();
    EXPECT_EQ(big.getSize(), 0u);
    EXPECT_EQ(big.getCapacity(), 8u);
    EXPECT_EQ(text(big.getData()[0]), "");  // a new block of empty strings
    big.append("after");
    EXPECT_THAT(contents(big), ElementsAre("after"));
}

TEST(ZelArray, CopiesTakeTheSourceCapacity) {
    Strings source = of({"A", "B", "C"});
    source.reserveCapacity(20);

    Strings copy(source);
    EXPECT_EQ(copy.getCapacity(), 20u);
    EXPECT_EQ(copy.getSize(), 3u);
    EXPECT_NE(copy.getData(), source.getData());

    Strings assigned = of({"old", "values", "here", "and", "more"});
    assigned = source;
    EXPECT_EQ(assigned.getCapacity(), 20u);
    EXPECT_THAT(contents(assigned), ElementsAre("A", "B", "C"));

    copy[0].assign("changed");
    assigned.append("D");
    EXPECT_THAT(contents(source), ElementsAre("A", "B", "C"));
    EXPECT_THAT(contents(copy), ElementsAre("changed", "B", "C"));
}

TEST(ZelArray, SelfAssignmentChangesNothing) {
    Strings a = of({"A", "B"});
    a.reserveCapacity(11);
    const ZEL::String *block = a.getData();
    Strings &same = a;
    Strings &result = (a = same);
    EXPECT_EQ(&result, &a);
    EXPECT_EQ(a.getData(), block);
    EXPECT_EQ(a.getCapacity(), 11u);
    EXPECT_THAT(contents(a), ElementsAre("A", "B"));
}

TEST(ZelArray, SubscriptAtSizeThrowsAfterPrintingTheLine) {
    Strings a = of({"A", "B", "C"});
    EXPECT_EQ(text(a[2]), "C");
    badIndexLine([&] { a[3]; });
    badIndexLine([&] { a[UINT_MAX]; });
    const Strings &constant = a;
    EXPECT_EQ(text(constant[2]), "C");
    badIndexLine([&] { constant[3]; });
    Strings empty;
    badIndexLine([&] { empty[0]; });
    Strings counted(2);
    EXPECT_EQ(text(counted[1]), "");
    badIndexLine([&] { counted[2]; });
    EXPECT_THAT(contents(a), ElementsAre("A", "B", "C"));
}

TEST(ZelArray, InsertAtSizeAppendsAndPastSizeThrows) {
    Strings a = of({"A", "B", "C"});
    a.insert(3, ZEL::String("D"));
    EXPECT_THAT(contents(a), ElementsAre("A", "B", "C", "D"));
    ZEL::String x("X");
    badIndexLine([&] { a.insert(5, x); });
    EXPECT_THAT(contents(a), ElementsAre("A", "B", "C", "D"));
    EXPECT_EQ(a.getCapacity(), 8u);
    a.prepend(ZEL::String("first"));
    EXPECT_THAT(contents(a), ElementsAre("first", "A", "B", "C", "D"));
}

TEST(ZelArray, InsertOfSeveralShiftsTheRestUp) {
    Strings a = of({"A", "B", "C"});
    ZEL::String p[] = {"p0", "p1"};
    a.insert(1, p, 2);
    EXPECT_THAT(contents(a), ElementsAre("A", "p0", "p1", "B", "C"));

    // On a full block the capacity becomes exactly size + n.
    Strings full = of({"0", "1", "2", "3", "4", "5", "6", "7"});
    ZEL::String q[] = {"q0", "q1", "q2"};
    full.insert(2, q, 3);
    EXPECT_EQ(full.getCapacity(), 11u);
    EXPECT_THAT(contents(full),
                ElementsAre("0", "1", "q0", "q1", "q2", "2", "3", "4", "5", "6", "7"));
    full.prepend(q, 2);
    EXPECT_EQ(full.getCapacity(), 13u);
    EXPECT_EQ(text(full[0]), "q0");
    EXPECT_EQ(text(full[12]), "7");
}

// An element of the array itself, one or several, can be appended or inserted:
// the block may be replaced while it grows, and the shift overwrites the slots
// the source was in.
TEST(ZelArray, TakesItsOwnElements) {
    Strings full = of({"0", "1", "2", "3", "4", "5", "6", "7"});
    ASSERT_EQ(full.getCapacity(), full.getSize());
    full.append(full[0]);  // the block is replaced
    EXPECT_EQ(text(full[8]), "0");

    Strings a = of({"A", "B", "C"});
    a.insert(0, a[2]);  // the shift moves C before it is copied
    EXPECT_THAT(contents(a), ElementsAre("C", "A", "B", "C"));
    a.prepend(a[3]);
    EXPECT_THAT(contents(a), ElementsAre("C", "C", "A", "B", "C"));

    Strings b = of({"A", "B", "C", "D", "E", "F", "G", "H"});
    b.append(b.getData() + 1, 3);  // a range of itself on a full block
    EXPECT_THAT(contents(b), ElementsAre("A", "B", "C", "D", "E", "F", "G", "H", "B", "C", "D"));

    Strings c = of({"A", "B", "C", "D"});
    c.insert(1, c.getData(), 3);  // the range spans the insertion point
    EXPECT_THAT(contents(c), ElementsAre("A", "A", "B", "C", "B", "C", "D"));
    c.prepend(c.getData() + 5, 2);
    EXPECT_THAT(contents(c), ElementsAre("C", "D", "A", "A", "B", "C", "B", "C", "D"));
}

TEST(ZelArray, RemoveMovesLaterElementsDownAndKeepsOldSlots) {
    Strings a = of({"A", "B", "C", "D", "E"});
    a.remove(1, 2);
    EXPECT_THAT(contents(a), ElementsAre("A", "D", "E"));
    EXPECT_EQ(text(a.getData()[3]), "D");  // freed slots keep their old values
    EXPECT_EQ(text(a.getData()[4]), "E");

    a.remove(2);  // the last one: nothing moves
    EXPECT_THAT(contents(a), ElementsAre("A", "D"));
    EXPECT_EQ(text(a.getData()[2]), "E");

    a.grow(1);  // a slot taken back into use keeps its contents
    EXPECT_THAT(contents(a), ElementsAre("A", "D", "E"));

    const ZEL::String *block = a.getData();
    a.remove(0, a.getSize());
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getData(), block);
    EXPECT_EQ(text(block[0]), "A");
    a.remove(0, 0);
    EXPECT_EQ(a.getSize(), 0u);
}

TEST(ZelArray, RemovePastTheEndThrowsAndChangesNothing) {
    Strings a = of({"A", "B", "C"});
    badIndexLine([&] { a.remove(3); });
    badIndexLine([&] { a.remove(2, 2); });
    badIndexLine([&] { a.remove(4, 0); });
    badIndexLine([&] { a.remove(1, UINT_MAX); });  // i + n beyond 32 bits
    badIndexLine([&] { a.remove(UINT_MAX, 2); });
    EXPECT_THAT(contents(a), ElementsAre("A", "B", "C"));
    a.remove(3, 0);
    EXPECT_EQ(a.getSize(), 3u);
}

TEST(ZelArray, GrowTakesSlotsIntoUse) {
    Strings a = of({"A"});
    a.grow(7);
    EXPECT_EQ(a.getSize(), 8u);
    EXPECT_EQ(a.getCapacity(), 8u);
    EXPECT_EQ(text(a[7]), "");
    a.grow(2);
    EXPECT_EQ(a.getSize(), 10u);
    EXPECT_EQ(a.getCapacity(), 10u);
    EXPECT_EQ(text(a[0]), "A");
}

TEST(ZelArrayException, TextIsBoundedByItsBuffer) {
    ZEL::IndexOutOfBoundsException small(42, "zelarryi.h");
    EXPECT_STREQ(small.text, "line: 42, file: zelarryi.h");
    std::string longName(2000, 'f');
    ZEL::IndexOutOfBoundsException big(7, longName.c_str());
    EXPECT_EQ(sizeof big.text, 512u);
    EXPECT_EQ(std::strlen(big.text), sizeof big.text - 1);
    EXPECT_EQ(std::string(big.text, 9), "line: 7, ");
}

// An element type that only has what the template may ask for: default
// construction, assignment and destruction. Its explicit instantiation below
// compiles every member of the template, so any copy construction fails the build.
struct AssignOnly {
    AssignOnly() = default;
    AssignOnly(const AssignOnly &) = delete;
    AssignOnly &operator=(const AssignOnly &) = default;
    int value = 0;
};

// Records the order of assignments, and can make default construction fail.
struct Tracked {
    static std::vector<int> *assignments;
    static int constructionsLeft;  // < 0: unlimited
    Tracked() {
        if (constructionsLeft == 0) {
            throw std::bad_alloc();
        }
        if (constructionsLeft > 0) {
            --constructionsLeft;
        }
    }
    Tracked(const Tracked &) = delete;
    Tracked &operator=(const Tracked &other) {
        value = other.value;
        if (assignments != nullptr) {
            assignments->push_back(other.value);
        }
        return *this;
    }
    int value = 0;
};
std::vector<int> *Tracked::assignments = nullptr;
int Tracked::constructionsLeft = -1;

}  // namespace

template class ZEL::Array<AssignOnly>;

namespace {

TEST(ZelArrayElements, CopyMemAssignsInRisingOrder) {
    Tracked source[4];
    for (int k = 0; k < 4; ++k) {
        source[k].value = 10 + k;
    }
    Tracked target[4];
    std::vector<int> order;
    Tracked::assignments = &order;
    ZEL::CopyMem(target, source, 4);
    Tracked::assignments = nullptr;
    EXPECT_THAT(order, ElementsAre(10, 11, 12, 13));
    EXPECT_EQ(target[3].value, 13);
}

TEST(ZelArrayElements, FailedGrowthKeepsTheOldBlock) {
    ZEL::Array<Tracked> a;
    Tracked x;
    for (int k = 0; k < 8; ++k) {
        x.value = k;
        a.append(x);
    }
    const Tracked *block = a.getData();
    Tracked::constructionsLeft = 3;  // the new block of 9 cannot be made
    x.value = 99;
    EXPECT_THROW(a.append(x), std::bad_alloc);
    Tracked::constructionsLeft = -1;
    EXPECT_EQ(a.getData(), block);
    EXPECT_EQ(a.getSize(), 8u);
    EXPECT_EQ(a.getCapacity(), 8u);
    EXPECT_EQ(a[7].value, 7);
    a.append(x);
    EXPECT_EQ(a[8].value, 99);
}

}  // namespace
