#include <sonaveracpp/CPointer.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

using Morvex::Tools::CPointer;
using Morvex::Tools::GFreeDeleter;
using Morvex::Tools::Uncopyable;
using Morvex::Tools::UniqueGChars;

namespace
{

// Counts frees of plain data through a deleter.
int s_freed = 0;
struct CountingDeleter {
    void operator()(int *p) const
    {
        ++s_freed;
        delete p;
    }
};

} // namespace

TEST(CPointerTest, UniqueGCharsIsMoveOnly)
{
    static_assert(!std::is_copy_constructible_v<UniqueGChars<char>>);
    static_assert(std::is_nothrow_move_constructible_v<UniqueGChars<char>>);
    static_assert(std::is_same_v<UniqueGChars<char>, CPointer<char, GFreeDeleter, Uncopyable>>);

    UniqueGChars<char> text(g_strdup("hello"));
    UniqueGChars<char> moved(std::move(text));
    EXPECT_FALSE(text);
    ASSERT_TRUE(moved);
    EXPECT_STREQ(moved.get(), "hello");
    moved = UniqueGChars<char>(g_strdup("again"));
    EXPECT_STREQ(moved.get(), "again");
    char *released = moved.release();
    EXPECT_FALSE(moved);
    g_free(released);
}

TEST(CPointerTest, SharedPlainDataIsFreedByTheLastOwner)
{
    s_freed = 0;
    {
        CPointer<int, CountingDeleter> first(new int(5));
        auto second = first;
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(*second, 5);
        first.reset();
        EXPECT_EQ(s_freed, 0);
    }
    EXPECT_EQ(s_freed, 1);

    // The default traits of char free with g_free, shared.
    CPointer<char> text(g_strdup("shared"));
    CPointer<char, GFreeDeleter> copy = text;
    EXPECT_STREQ(copy.get(), "shared");
}

TEST(CPointerTest, GObjectReferencesFollowCopies)
{
    GObject *raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    gpointer watch = raw;
    g_object_add_weak_pointer(raw, &watch);
    {
        CPointer<GObject> owner(raw);
        EXPECT_EQ(raw->ref_count, 1u);
        auto copy = owner;
        EXPECT_EQ(raw->ref_count, 2u);
        auto borrowed = CPointer<GObject>::fromBorrowed(raw);
        EXPECT_EQ(raw->ref_count, 3u);
        copy = borrowed;
        EXPECT_EQ(raw->ref_count, 3u);
        EXPECT_TRUE(copy == owner);
    }
    EXPECT_EQ(watch, nullptr);
}

TEST(CPointerTest, AssignProxyReceivesAnError)
{
    CPointer<GError> error;
    CPointer<char> contents;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/file", contents.assign(), nullptr, error.assign()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));

    // Reusing it drops the earlier error.
    EXPECT_TRUE(g_file_get_contents("/proc/self/stat", contents.assign(), nullptr, error.assign()));
    EXPECT_FALSE(error);
    ASSERT_TRUE(contents);
    EXPECT_GT(strlen(contents.get()), 0u);
}

TEST(CPointerTest, ComparisonsWithNull)
{
    CPointer<GObject> empty;
    EXPECT_TRUE(empty == nullptr);
    EXPECT_FALSE(empty != nullptr);
    CPointer<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    EXPECT_TRUE(object != nullptr);
    EXPECT_FALSE(object == empty);
}
