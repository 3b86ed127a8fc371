// ZEL::String and ZEL::CharStar: the members the plug-in relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zelstring.h"

namespace {

using ZEL::CharStar;
using ZEL::String;

// Checks the string class by what a caller can observe. Most tests compare through this helper,
// which takes the C string holder, copies its characters into a std::string and lets the holder
// end. The tests share no state and can run in any order. Besides the text itself they check
// ownership: that copies do not follow their source, that chained calls return the same object,
// and that wiping clears the storage and not just the length.
std::string text(const String &s) {
    // The named holder keeps the buffer alive until the returned string is built. That copy stops
    // at the first NUL.
    CharStar holder = s.c_str();
    return std::string(static_cast<char *>(holder));
}

TEST(ZelString, DefaultIsEmptyAndNullConstructsEmpty) {
    EXPECT_EQ(text(String()), "");
    EXPECT_EQ(text(String(nullptr)), "");
    EXPECT_TRUE(String() == String(""));
}

TEST(ZelString, FindReturnsFirstPositionAtOrAfterStart) {
    const String s("WQ,VQ,JQ,VQ");
    struct Case {
        const char *needle;
        unsigned start;
        unsigned expected;
    };
    // The start is inclusive: the two VQ stand at 3 and 9, so a search from 3 gives 3 and one from
    // 4 gives 9.
    const Case cases[] = {
        {"WQ", 0, 0}, {"VQ", 0, 3}, {"VQ", 3, 3},          {"VQ", 4, 9},
        {"JQ", 0, 6}, {",", 3, 5},  {"WQ,VQ,JQ,VQ", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(s.find(c.needle, c.start), c.expected) << c.needle << " from " << c.start;
    }
}

TEST(ZelString, FindNotFoundIsAllBitsSet) {
    const String s("WQ,VQ,JQ");
    // The text has 8 characters, with JQ at 6. Starts 7 and 8 lie past the match and at the end,
    // 1000 lies far beyond the text, and the last needle is one character longer than the text.
    const struct {
        const char *needle;
        unsigned start;
    } cases[] = {{"XQ", 0}, {"WQ", 1}, {"JQ", 7}, {"JQ", 8}, {"WQ", 1000}, {"WQ,VQ,JQ,", 0}};
    for (const auto &c : cases) {
        unsigned found = s.find(c.needle, c.start);
        EXPECT_EQ(found, ~0u) << c.needle << " from " << c.start;
        EXPECT_EQ(static_cast<int>(found), -1);
    }
    EXPECT_EQ(String().find("a", 0), ~0u);
}

TEST(ZelString, SubstrTakesCountCharactersFromPosition) {
    const String s("managed-system");
    EXPECT_EQ(text(s.substr(0, 7)), "managed");
    EXPECT_EQ(text(s.substr(8, 6)), "system");
    EXPECT_EQ(text(s.substr(8, 100)), "system");  // fewer when the text ends first
    EXPECT_EQ(text(s.substr(3, 0)), "");
    // The text has 14 characters, so 14 is its end and 99 lies beyond it. Both give an empty
    // string, where std::string::substr would throw for 99.
    EXPECT_EQ(text(s.substr(14, 2)), "");
    EXPECT_EQ(text(s.substr(99, 2)), "");
    EXPECT_EQ(text(s), "managed-system");  // the source is unchanged
}

TEST(ZelString, CaseConversionIsInPlaceAndChains) {
    // Digits, punctuation and the two bytes above 0x7f must come through both conversions
    // unchanged.
    String s("Ab9-z_Q\xc3\xa9");
    String &upper = s.toUpper();
    EXPECT_EQ(&upper, &s);
    EXPECT_EQ(text(s), "AB9-Z_Q\xc3\xa9");
    String &lower = s.toLower();
    EXPECT_EQ(&lower, &s);
    EXPECT_EQ(text(s), "ab9-z_q\xc3\xa9");
    EXPECT_TRUE(String("vq").toUpper() == String("VQ"));
}

TEST(ZelString, EqualityComparesWholeTexts) {
    EXPECT_TRUE(String("VQ") == String("VQ"));
    EXPECT_FALSE(String("VQ") == String("vq"));
    EXPECT_FALSE(String("VQ") == String("VQ "));
    EXPECT_FALSE(String("") == String("x"));
    EXPECT_TRUE(String("") == String());
}

TEST(ZelString, AssignAndCopyReplaceWithIndependentCopies) {
    String a("first");
    char source[] = "second";
    EXPECT_EQ(&a.assign(source), &a);
    // Changing the caller's array after the call shows that assign copied the characters and did
    // not keep the pointer.
    source[0] = 'X';
    EXPECT_EQ(text(a), "second");
    EXPECT_EQ(text(a.assign(nullptr)), "");

    String b("copy me");
    a = b;
    b.assign("changed");
    EXPECT_EQ(text(a), "copy me");
    // Through the reference this is a self-assignment: code that released the old buffer before
    // copying would lose the text.
    String &same = a;
    a = same;
    EXPECT_EQ(text(a), "copy me");
}

TEST(ZelString, AppendAddsAndReturnsTheString) {
    String s("WQ");
    EXPECT_EQ(&s.append(","), &s);
    s.append("VQ").append(String()).append(",JQ");
    EXPECT_EQ(text(s), "WQ,VQ,JQ");
    String &alias = s;
    // The source is the string being grown, so its 8 characters must still be readable while the
    // result becomes 16.
    s.append(alias);
    EXPECT_EQ(text(s), "WQ,VQ,JQWQ,VQ,JQ");
}

TEST(ZelString, CStrHolderOwnsItsCopyUntilItEnds) {
    String s("node01");
    CharStar first = s.c_str();
    CharStar second = s.c_str();
    char *p = first;
    EXPECT_STREQ(p, "node01");
    EXPECT_NE(static_cast<char *>(first), static_cast<char *>(second));
    s.assign("a much longer text that replaces the storage of the string");
    s.toUpper();
    EXPECT_STREQ(p, "node01");  // the holder's copy does not follow the string
    p[0] = 'N';                 // and it is the caller's to modify
    EXPECT_EQ(text(String("node01")), "node01");
    // Both temporaries live until the end of the full expression, so strlen reads a live buffer.
    EXPECT_EQ(std::strlen(static_cast<char *>(String().c_str())), 0u);
}

// The wiper overwrites exactly the bytes it is given; the string forms wipe
// their characters and leave the string empty.
TEST(ZelWipe, OverwritesExactlyTheGivenBytes) {
    // Bytes 1 to 6 are "ecret-"; the neighbours at 0 and 7 show that neither end is overrun.
    char block[] = "secret-password!";
    ZEL::wipe(block + 1, 6);
    EXPECT_EQ(block[0], 's');
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(block[i], '\0') << i;
    }
    EXPECT_STREQ(block + 7, "password!");
    ZEL::wipe(nullptr, 4);  // nothing to do
    ZEL::wipe(block, 0);
    EXPECT_EQ(block[0], 's');

    std::string secret = "a password long enough to leave the small buffer";
    // Pointer and size are taken before the wipe, since the emptied string no longer tells how
    // many bytes to check.
    const char *storage = secret.data();
    std::size_t size = secret.size();
    ZEL::wipe(&secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), storage);  // clear keeps the storage: it can be looked at
    for (std::size_t i = 0; i < size; ++i) {
        EXPECT_EQ(storage[i], '\0') << i;
    }
    ZEL::wipe(static_cast<std::string *>(nullptr));

    // A text cut short (a password file's first line) keeps the rest in its
    // storage: that goes too, and so does a text in the small buffer.
    std::string cut = "first-line-password\nsecond line of the file";
    // The cut leaves 19 characters, but the second line's bytes stay behind them, so the check
    // below runs over the capacity and not the size.
    cut.resize(cut.find('\n'));
    const char *cutStorage = cut.data();
    const std::size_t capacity = cut.capacity();
    ZEL::wipe(&cut);
    ASSERT_EQ(cut.data(), cutStorage);
    for (std::size_t i = 0; i < capacity; ++i) {
        EXPECT_EQ(cutStorage[i], '\0') << i;
    }
    std::string small = "short";
    const char *smallStorage = small.data();
    ZEL::wipe(&small);
    ASSERT_EQ(small.data(), smallStorage);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(smallStorage[i], '\0') << i;
    }

    String s("decrypted text");
    EXPECT_EQ(&s.wipe(), &s);
    EXPECT_EQ(text(s), "");
    s.assign("again");
    EXPECT_EQ(text(s), "again");
}

}  // namespace
