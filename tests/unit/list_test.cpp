// String list: one heap block, gap items, growth, sorted modes, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qlibc_err.h"
#include "qlibc_list.h"

namespace list_test {

namespace {

// The header differs between the 32-bit and the 64-bit build.
constexpr int kHeader = static_cast<int>(sizeof(QLIBC_LIST));
// Each item slot in the block costs one pointer of this size.
constexpr int kPtr = static_cast<int>(sizeof(char *));

// Owns a list for a test; `p` is the caller's list pointer.
struct List {
    // Insert, Append and Prepend may replace this pointer when the block grows, so the destructor
    // frees the current block, not the first one.
    QLIBC_LIST *p;
    // Sizes below 512 are raised to 512, as ListAlloc checks.
    explicit List(int size = 512) : p(QLIBCListAlloc(size)) {}
    ~List() { QLIBCListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
};

// `size` counts the whole block from its start, header included, so this is one past its last
// byte.
const char *End(const QLIBC_LIST *l)
{
    return reinterpret_cast<const char *>(l) + l->size;
}

// Checks the block's layout: the spare bytes, the empty byte, every item
// inside the string area and no two stored items sharing bytes.
void ExpectLayout(const QLIBC_LIST *l)
{
    ASSERT_NE(l, nullptr);
    const char *end = End(l);
    // The last byte of the block is the shared empty byte that gap items point to.
    EXPECT_EQ(l->empty, end - 1);
    EXPECT_EQ(*l->empty, '\0');
    EXPECT_LE(l->lowest, end);
    // The pointer array grows up from the header and the strings grow down from the end;
    // `freeBytes` must be exactly the space between the two.
    const char *afterItems = reinterpret_cast<const char *>(&l->items[l->count]);
    EXPECT_GE(l->freeBytes, 0);
    EXPECT_EQ(l->freeBytes, l->lowest - afterItems);

    std::vector<std::pair<const char *, const char *>> ranges;
    for (int i = 0; i < l->count; ++i) {
        const char *s = l->items[i];
        ASSERT_TRUE(s >= l->lowest && s < end) << "item " << i << " outside the string area";
        ASSERT_LE(s + strlen(s) + 1, end);
        // Gap items all share the empty byte, so they are left out of the overlap check.
        if (s != l->empty)
            ranges.emplace_back(s, s + strlen(s) + 1);
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE(ranges[i - 1].second, ranges[i].first) << "items overlap";
}

// The layout holds and the items read `expected`.
void ExpectList(const QLIBC_LIST *l, const std::vector<std::string> &expected)
{
    ExpectLayout(l);
    ASSERT_EQ(l->count, static_cast<int>(expected.size()));
    for (int i = 0; i < l->count; ++i) {
        // Get must return the stored pointer itself, not a copy.
        EXPECT_EQ(QLIBCListGet(const_cast<QLIBC_LIST *>(l), i), l->items[i]);
        EXPECT_EQ(l->items[i], expected[static_cast<size_t>(i)]) << "item " << i;
    }
}

// Bytes an insertion uses: the string with its NUL and its pointers.
int Cost(const std::string &s, int pointers = 1)
{
    // For example Cost("abc", 6) is 3 + 1 + 6 * kPtr, which is 52 on the 64-bit build.
    return static_cast<int>(s.size()) + 1 + pointers * kPtr;
}

}  // namespace

TEST(ListAlloc, SizeIsAtLeast512AndBlockStartsEmpty)
{
    // Requests below 512, including 0 and negative ones, give 512; larger ones are kept exactly
    // (1000 stays 1000).
    const std::pair<int, int> cases[] = {{0, 512}, {511, 512}, {-100, 512}, {512, 512}, {1000, 1000}, {1024, 1024}};
    for (auto [asked, size] : cases) {
        SCOPED_TRACE(asked);
        List l(asked);
        ASSERT_NE(l.p, nullptr);
        EXPECT_EQ(l.p->size, size);
        EXPECT_EQ(l.p->count, 0);
        EXPECT_EQ(l.p->mode, 0);
        EXPECT_EQ(l.p->freeBytes, size - kHeader);
        EXPECT_EQ(l.p->lowest, End(l.p));
        ExpectList(l.p, {});
    }
    // Freeing a null list must be accepted.
    QLIBCListFree(nullptr);
}

// Positional insertion (mode 0): a sequence of (index, string, result) steps.
struct InsertStep {
    int index;
    const char *text;
    int result;
};
struct InsertCase {
    const char *name;
    std::vector<InsertStep> steps;
    std::vector<std::string> items;
};

// An index past the end creates empty gap items up to it; an index inside the list inserts and
// shifts, even into a gap ("into a gap" ends with five items). The return value is the index used.
TEST(ListInsert, PlacesItemsAtIndexWithGapItems)
{
    const InsertCase cases[] = {
        {"gap from empty list", {{5, "x", 5}}, {"", "", "", "", "", "x"}},
        {"append order", {{0, "a", 0}, {1, "b", 1}, {2, "c", 2}}, {"a", "b", "c"}},
        {"front shifts all", {{0, "a", 0}, {1, "b", 1}, {2, "c", 2}, {0, "z", 0}}, {"z", "a", "b", "c"}},
        {"middle", {{0, "a", 0}, {1, "c", 1}, {1, "b", 1}}, {"a", "b", "c"}},
        {"gap after items", {{0, "a", 0}, {3, "d", 3}}, {"a", "", "", "d"}},
        {"into a gap", {{3, "d", 3}, {1, "b", 1}}, {"", "b", "", "", "d"}},
        {"empty strings", {{0, "", 0}, {2, "", 2}, {1, "m", 1}}, {"", "m", "", ""}},
        {"equal texts stay separate", {{0, "same", 0}, {0, "same", 0}}, {"same", "same"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        List l;
        for (const auto &st : c.steps) {
            EXPECT_EQ(QLIBCListInsert(&l.p, st.index, st.text), st.result);
            ExpectLayout(l.p);
            // Stops at the first broken layout so later steps do not work on a damaged block.
            if (HasFailure())
                break;
        }
        ExpectList(l.p, c.items);
    }
}

// An insert at index 5 in an empty list creates six item pointers but stores only one string, so
// all six pointers are charged.
TEST(ListInsert, FreeBytesChargeStringAndEveryPointer)
{
    List l;
    ASSERT_EQ(QLIBCListInsert(&l.p, 5, "abc"), 5);
    EXPECT_EQ(l.p->freeBytes, 512 - kHeader - Cost("abc", 6));
    ASSERT_EQ(QLIBCListInsert(&l.p, 2, "de"), 2);
    EXPECT_EQ(l.p->freeBytes, 512 - kHeader - Cost("abc", 6) - Cost("de"));
    // The first string stored ends on the block's last byte.
    EXPECT_EQ(l.p->items[6] + strlen("abc"), l.p->empty);
    // Gap items point to the empty byte, which is also the NUL of the first string stored.
    EXPECT_EQ(l.p->items[0], l.p->empty);
}

// Append returns the new last index; Prepend always returns 0 and shifts the rest.
TEST(ListAppend, AppendAndPrependOrder)
{
    List l;
    EXPECT_EQ(QLIBCListAppend(&l.p, "b"), 0);
    EXPECT_EQ(QLIBCListAppend(&l.p, "c"), 1);
    EXPECT_EQ(QLIBCListPrepend(&l.p, "a"), 0);
    EXPECT_EQ(QLIBCListAppend(&l.p, "d"), 3);
    ExpectList(l.p, {"a", "b", "c", "d"});
}

// The loop bound uses a 15-byte string, one more than the 14-byte strings appended, so at least
// one 'z' is always left for `last`; that string then uses the spare bytes down to exactly 0
// without moving the block.
TEST(ListGrowth, ExactFitKeepsBlockNextInsertionDoublesIt)
{
    List l;
    std::vector<std::string> expected;
    int free = 512 - kHeader;
    // Fill with 15-character strings, then one string that leaves 0 bytes.
    for (int i = 0; free - Cost("0123456789abcde") >= Cost(""); ++i) {
        std::string s = std::to_string(100 + i) + "456789abcde";
        ASSERT_EQ(QLIBCListAppend(&l.p, s.c_str()), i);
        expected.push_back(s);
        free -= Cost(s);
    }
    std::string last(static_cast<size_t>(free - Cost("")), 'z');
    QLIBC_LIST *before = l.p;
    ASSERT_EQ(QLIBCListAppend(&l.p, last.c_str()), static_cast<int>(expected.size()));
    expected.push_back(last);
    EXPECT_EQ(l.p, before);
    EXPECT_EQ(l.p->size, 512);
    EXPECT_EQ(l.p->freeBytes, 0);
    ExpectList(l.p, expected);

    // One byte more than is spare: the block doubles and moves.
    ASSERT_EQ(QLIBCListAppend(&l.p, ""), static_cast<int>(expected.size()));
    expected.push_back("");
    EXPECT_EQ(l.p->size, 1024);
    ExpectList(l.p, expected);
}

// After each append the size must be the smallest doubling of 512 that holds the header and every
// cost so far: the block grows only when it must and only by doubling.
TEST(ListGrowth, AppendingGrowsTo1024Then2048KeepingItems)
{
    List l;
    std::vector<std::string> expected;
    std::vector<int> sizes;
    int used = kHeader;
    for (int i = 0; i < 120; ++i) {
        std::string s = "item-" + std::to_string(i);
        ASSERT_EQ(QLIBCListAppend(&l.p, s.c_str()), i);
        expected.push_back(s);
        used += Cost(s);
        int size = 512;
        while (size < used)
            size *= 2;
        ASSERT_EQ(l.p->size, size) << "after item " << i;
        if (sizes.empty() || sizes.back() != size)
            sizes.push_back(size);
        ExpectList(l.p, expected);
        if (HasFailure())
            return;
    }
    EXPECT_EQ(sizes, (std::vector<int>{512, 1024, 2048}));
}

// One string larger than twice the block makes it double repeatedly: with 9000 bytes the header,
// "first" and the big string with its three pointers pass 8192, so the block ends at 16384.
TEST(ListGrowth, StringLongerThanBlockDoublesAsOftenAsNeeded)
{
    const int lengths[] = {600, 3000, 9000};
    for (int len : lengths) {
        SCOPED_TRACE(len);
        List l;
        ASSERT_EQ(QLIBCListAppend(&l.p, "first"), 0);
        std::string big(static_cast<size_t>(len), 'q');
        ASSERT_EQ(QLIBCListInsert(&l.p, 3, big.c_str()), 3);
        int size = 512;
        while (size < kHeader + Cost("first") + Cost(big, 3))
            size *= 2;
        EXPECT_EQ(l.p->size, size);
        ExpectList(l.p, {"first", "", "", big});
    }
}

// The block is filled until another 100-byte string does not fit, then an item of the same list is
// prepended, so growth is forced while the source text lies in the old block.
TEST(ListGrowth, ItemOfTheSameListCanBeInsertedWhileItGrows)
{
    List l;
    std::string s(100, 'k');
    while (l.p->freeBytes >= Cost(s))
        ASSERT_GE(QLIBCListAppend(&l.p, s.c_str()), 0);
    const int count = l.p->count;
    QLIBC_LIST *before = l.p;
    // The string lives in the block that the growth frees.
    ASSERT_EQ(QLIBCListPrepend(&l.p, QLIBCListGet(l.p, 0)), 0);
    EXPECT_NE(l.p, before);
    EXPECT_EQ(l.p->count, count + 1);
    // Compared with `s`, not with a pointer, since the old block has been replaced.
    EXPECT_STREQ(QLIBCListGet(l.p, 0), s.c_str());
}

// Expand doubles the block, keeps the mode, repacks strings from the top in item order and
// re-points gap items to the new empty byte.
TEST(ListExpand, DoublesAndPacksStringsInItemOrder)
{
    List l;
    ASSERT_EQ(QLIBCListInsert(&l.p, 2, "third"), 2);
    ASSERT_EQ(QLIBCListInsert(&l.p, 1, "second"), 1);
    ASSERT_EQ(QLIBCListInsert(&l.p, 5, ""), 5);
    // Set directly so the sorted mode can be seen to survive the copy.
    l.p->mode = QLIBC_LIST_SORTED;
    const std::vector<std::string> items = {"", "second", "", "third", "", ""};
    ExpectList(l.p, items);

    QLIBC_LIST *grown = QLIBCListExpand(l.p);
    ASSERT_NE(grown, nullptr);
    l.p = grown;
    EXPECT_EQ(l.p->size, 1024);
    EXPECT_EQ(l.p->mode, QLIBC_LIST_SORTED);
    ExpectList(l.p, items);
    // Gap items point to the new empty byte; the first stored item's string is on top.
    for (int i : {0, 2, 4})
        EXPECT_EQ(l.p->items[i], l.p->empty);
    EXPECT_EQ(l.p->items[1] + strlen("second") + 1, End(l.p));
    EXPECT_EQ(l.p->items[3] + strlen("third") + 1, l.p->items[1]);
    EXPECT_NE(l.p->items[5], l.p->empty);  // a stored empty string keeps its own byte
    // Six pointers plus "second", "third" and the stored empty string, each with its NUL.
    EXPECT_EQ(l.p->freeBytes, 1024 - kHeader - 6 * kPtr - Cost("second", 0) - Cost("third", 0) - Cost("", 0));

    // Inserting after growth keeps counting right.
    ASSERT_EQ(QLIBCListAppend(&l.p, "tail"), 6);
}

// Doubling INT_MAX / 2 + 1 gives INT_MAX + 1, which an int cannot hold, so the call refuses with
// OUT_OF_MEMORY and leaves the size as it was.
TEST(ListExpand, RefusesSizeThatAnIntCannotHold)
{
    // Only the header is read before the refusal.
    QLIBC_LIST header{};
    header.size = INT_MAX / 2 + 1;
    QLIBCErrCodeSet(0);
    EXPECT_EQ(QLIBCListExpand(&header), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_OUT_OF_MEMORY);
    EXPECT_STREQ(QLIBCErrFileGet(), "list_expand");
    EXPECT_EQ(header.size, INT_MAX / 2 + 1);
}

// In the sorted mode the index argument (40 here) is ignored and the return value is the place the
// string went: the second "b" returns 1, in front of the first.
TEST(ListSorted, ByteOrderIgnoresIndexAndPlacesEqualInFront)
{
    List l;
    l.p->mode = QLIBC_LIST_SORTED;
    const std::pair<const char *, int> steps[] = {
        {"b", 0}, {"a", 0}, {"c", 2}, {"b", 1}, {"B", 0}, {"\xc3\xa9", 5}, {"", 0}, {"ba", 5},
    };
    for (auto [text, result] : steps)
        EXPECT_EQ(QLIBCListInsert(&l.p, 40, text), result) << text;
    // Upper case before lower case, multi-byte UTF-8 after ASCII; no gap items.
    ExpectList(l.p, {"", "B", "a", "b", "b", "ba", "c", "\xc3\xa9"});
    // The second "b" went in front of the first one.
    EXPECT_GT(l.p->items[4], l.p->items[3]);
}

// "APPLE" is appended after "Apple" and lands in front of it, as equal strings do in the
// case-insensitive order.
TEST(ListSorted, CaseInsensitiveUsesUnicodeOrder)
{
    List l;
    l.p->mode = QLIBC_LIST_SORTED_CASE_INSENSITIVE;
    for (const char *s : {"fig", "banana",
                          "\xc3\xa9"
                          "clair",
                          "Apple", "cherry", "APPLE", "\xd0\xb4\xd0\xbe\xd0\xbc"})
        ASSERT_GE(QLIBCListAppend(&l.p, s), 0) << s;
    ExpectList(l.p, {"APPLE", "Apple", "banana", "cherry",
                     "\xc3\xa9"
                     "clair",
                     "fig", "\xd0\xb4\xd0\xbe\xd0\xbc"});
}

TEST(ListSorted, FailedComparisonInsertsWhereSearchStopped)
{
    List l;
    l.p->mode = QLIBC_LIST_SORTED_CASE_INSENSITIVE;
    for (const char *s : {"a", "b", "c", "d", "e"})
        ASSERT_GE(QLIBCListAppend(&l.p, s), 0);
    QLIBCErrCodeSet(0);
    // The first comparison (with the middle item) fails: low is still 0.
    EXPECT_EQ(QLIBCListAppend(&l.p, "z\xff"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_UNICODE);
    ExpectList(l.p, {"z\xff", "a", "b", "c", "d", "e"});
}

// 0x11 is neither sorted mode, so the index is honoured and a gap item is created.
TEST(ListSorted, OtherModeValuesActAsPositional)
{
    List l;
    l.p->mode = 0x11;
    ASSERT_EQ(QLIBCListInsert(&l.p, 0, "b"), 0);
    ASSERT_EQ(QLIBCListInsert(&l.p, 2, "a"), 2);
    ExpectList(l.p, {"b", "", "a"});
}

// The search covers items 0 to 2 and returns the index of a match, or the complement of the place
// the key would go: "c" gives ~1, i.e. -2. A last argument of 1 ignores case: "D" finds "d", while
// with 0 it sorts before "b".
TEST(ListBinarySearch, ReturnsIndexOrComplementOfPlace)
{
    List l;
    for (const char *s : {"b", "d", "f"})
        ASSERT_GE(QLIBCListAppend(&l.p, s), 0);
    const std::pair<const char *, int> cases[] = {
        {"a", ~0}, {"b", 0}, {"c", ~1}, {"d", 1}, {"e", ~2}, {"f", 2}, {"g", ~3},
    };
    for (auto [key, result] : cases) {
        EXPECT_EQ(QLIBCListBinarySearch(l.p, 2, 0, key, 0), result) << key;
        EXPECT_EQ(QLIBCListBinarySearch(l.p, 2, 0, key, 1), result) << key;
    }
    EXPECT_EQ(QLIBCListBinarySearch(l.p, 2, 0, "D", 1), 1);
    EXPECT_EQ(QLIBCListBinarySearch(l.p, 2, 0, "D", 0), ~0);
    // An empty range returns ~0, which is -1.
    EXPECT_EQ(QLIBCListBinarySearch(l.p, -1, 0, "x", 0), -1);
}

// Each bad call returns -1, records BAD_PARAMETER under the function's name, and leaves the list
// pointer, `freeBytes` and the items as they were; a null list is not allocated.
TEST(ListErrors, BadArgumentsRecordAndLeaveListAsItWas)
{
    List l;
    ASSERT_EQ(QLIBCListAppend(&l.p, "kept"), 0);
    QLIBC_LIST *null = nullptr;
    QLIBC_LIST *const original = l.p;
    const int freeBytes = l.p->freeBytes;

    struct Case {
        const char *name;
        std::function<int()> call;
        const char *file;
    };
    const Case cases[] = {
        {"insert null place", [] { return QLIBCListInsert(nullptr, 0, "x"); }, "list_insert"},
        {"insert null list", [&] { return QLIBCListInsert(&null, 0, "x"); }, "list_insert"},
        {"insert null string", [&] { return QLIBCListInsert(&l.p, 0, nullptr); }, "list_insert"},
        {"insert negative index", [&] { return QLIBCListInsert(&l.p, -1, "x"); }, "list_insert"},
        {"insert index whose count overflows", [&] { return QLIBCListInsert(&l.p, INT_MAX, "x"); }, "list_insert"},
        {"append null place", [] { return QLIBCListAppend(nullptr, "x"); }, "list_append"},
        {"append null list", [&] { return QLIBCListAppend(&null, "x"); }, "list_append"},
        {"append null string", [&] { return QLIBCListAppend(&l.p, nullptr); }, "list_append"},
        {"prepend null place", [] { return QLIBCListPrepend(nullptr, "x"); }, "list_prepend"},
        {"prepend null list", [&] { return QLIBCListPrepend(&null, "x"); }, "list_prepend"},
        {"prepend null string", [&] { return QLIBCListPrepend(&l.p, nullptr); }, "list_prepend"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QLIBCErrCodeSet(0);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), c.file);
        EXPECT_EQ(null, nullptr);
        EXPECT_EQ(l.p, original);
        EXPECT_EQ(l.p->freeBytes, freeBytes);
        ExpectList(l.p, {"kept"});
    }
}

TEST(ListErrors, GetOutsideItemsGivesNull)
{
    List l;
    ASSERT_EQ(QLIBCListInsert(&l.p, 1, "b"), 1);
    // Index 2 is one past the last of two items; a null list is refused the same way.
    const std::pair<QLIBC_LIST *, int> cases[] = {{l.p, 2}, {l.p, -1}, {l.p, INT_MIN}, {nullptr, 0}};
    for (auto [list, index] : cases) {
        SCOPED_TRACE(index);
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCListGet(list, index), nullptr);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(QLIBCErrFileGet(), "list_get");
    }
    // Item 0 is the gap item created by inserting at index 1.
    EXPECT_STREQ(QLIBCListGet(l.p, 0), "");
    EXPECT_STREQ(QLIBCListGet(l.p, 1), "b");
}

TEST(ListErrors, IndexNeedingABlockBeyondIntSizeIsRefusedBeforeGrowing)
{
    // Pointer bytes for these indexes exceed what an int-sized block can
    // hold; on the 32-bit build the largest one does not even fit a size_t.
    const std::pair<int, int> cases[] = {
        {INT_MAX / 4, QLIBC_ERR_OUT_OF_MEMORY},
        {INT_MAX / 8 - 1, QLIBC_ERR_OUT_OF_MEMORY},
        {INT_MAX - 1, sizeof(size_t) == 4 ? QLIBC_ERR_BAD_PARAMETER : QLIBC_ERR_OUT_OF_MEMORY},
    };
    // Each refusal must leave the 512-byte block holding "kept", so the check is made before
    // anything is allocated or moved.
    List l;
    ASSERT_EQ(QLIBCListAppend(&l.p, "kept"), 0);
    QLIBC_LIST *const original = l.p;
    for (auto [index, code] : cases) {
        SCOPED_TRACE(index);
        QLIBCErrCodeSet(0);
        EXPECT_EQ(QLIBCListInsert(&l.p, index, "x"), -1);
        EXPECT_EQ(QLIBCErrGet(), code);
        EXPECT_STREQ(QLIBCErrFileGet(), "list_insert");
        EXPECT_EQ(l.p, original);
        EXPECT_EQ(l.p->size, 512);
        ExpectList(l.p, {"kept"});
    }
}

}  // namespace list_test
