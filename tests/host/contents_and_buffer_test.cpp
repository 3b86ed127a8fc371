// The mounted contents block and the guarded request buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "contents_mount.h"
#include "request_buffer.h"
#include "zelhost.h"

namespace {

// Two entries with the signature the block expects. The test tells them apart by address, so their
// results play no part.
int first(int, char **, char **, const char *, int, int *, char *, char *) {
    return 1;
}
int second(int, char **, char **, const char *, int, int *, char *, char *) {
    return 2;
}

TEST(ContentsMount, EntriesAreFoundByTheirWholeName) {
    CNT1_Entry entries[3] = {};
    // Stands first and begins with the name looked for, so a search by prefix would wrongly return
    // first.
    std::strcpy(entries[0].name, "restartagentx");
    entries[0].entry = first;
    // The name fills its field to the last byte, so a comparison has to stop at the field's width.
    // 36 letters find it and 37 do not.
    std::memset(entries[1].name, 'a', sizeof(entries[1].name));  // no NUL in the field
    entries[1].entry = second;
    std::strcpy(entries[2].name, "restartagent");
    entries[2].entry = second;
    CNT1_Contents block = {};
    std::strcpy(block.name, "restartagent");
    block.entries = entries;
    block.count = 3;

    // The mounted block is shared by the whole process, so the test clears it before use, and
    // again before the local block goes out of scope.
    zelhost::resetMountedContents();
    EXPECT_EQ(zelhost::findMountedEntry("restartagent"), nullptr);
    EXPECT_EQ(gobcnmnt(&block, 0), 0);
    EXPECT_EQ(zelhost::findMountedEntry("restartagent"), &second);
    EXPECT_EQ(zelhost::findMountedEntry(std::string(36, 'a').c_str()), &second);
    EXPECT_EQ(zelhost::findMountedEntry(std::string(37, 'a').c_str()), nullptr);
    EXPECT_EQ(zelhost::findMountedEntry("restart"), nullptr);
    // The change shows in the next lookup without mounting again: the block is used in place, not
    // copied.
    block.count = 0;
    EXPECT_EQ(zelhost::findMountedEntry("restartagent"), nullptr);
    block.count = 1 << 30;  // a damaged block is not walked
    EXPECT_EQ(zelhost::findMountedEntry("restartagent"), nullptr);
    EXPECT_NE(gobcnmnt(nullptr, 0), 0);
    zelhost::resetMountedContents();
    EXPECT_NE(gobcnt1h[0], '\0');
}

TEST(RequestBuffer, HoldsExactlyItsCapacityWithAGuardBehind) {
    zelhost::RequestBuffer buffer(ZEL_REQUEST_CAPACITY);
    ASSERT_TRUE(buffer.usable());
    char *data = *buffer.pointer();
    std::string text;
    EXPECT_TRUE(buffer.text(&text));
    EXPECT_EQ(text, "");
    std::memset(data, 'x', ZEL_REQUEST_CAPACITY);
    EXPECT_FALSE(buffer.text(&text));  // no NUL within the capacity
    data[ZEL_REQUEST_CAPACITY - 1] = '\0';
    EXPECT_TRUE(buffer.text(&text));
    EXPECT_EQ(text.size(), static_cast<size_t>(ZEL_REQUEST_CAPACITY - 1));
    // volatile keeps the compiler from dropping a store whose result is never read. The death test
    // runs it in a child process, so this one survives.
    volatile char *past = data + ZEL_REQUEST_CAPACITY;
    EXPECT_DEATH(*past = 'x', "");
}

}  // namespace
