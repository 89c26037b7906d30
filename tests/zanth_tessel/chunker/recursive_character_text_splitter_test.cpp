/*
 * Checks how text is cut at a list of separators, merged back into chunks below a size limit, and
 * reported with the place of each chunk in the source. Sizes and overlaps count code points, while
 * offsets are byte positions of the stripped chunk. The last test covers the fallback offsets that
 * the base class works out for a splitter supplying only the pieces.
 */
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace zt = zanth_tessel;
using zt::chunker::RecursiveCharacterTextSplitter;
using zt::chunker::TextPiece;
using Strings = std::vector<std::string>;

namespace {

std::vector<std::size_t> offsets(const std::vector<TextPiece>& pieces) {
    std::vector<std::size_t> out;
    for (const auto& p : pieces) out.push_back(p.offset);
    return out;
}

}  // namespace

TEST(RecursiveCharacterTextSplitter, RejectsBadSizes) {
    struct Case {
        std::int64_t size, overlap;
        const char* message;
    };
    for (const Case& c : {Case{0, 0, "chunk_size must be > 0, got 0"},
                          Case{10, -1, "chunk_overlap must be >= 0, got -1"},
                          Case{10, 11, "Got a larger chunk overlap (11) than chunk size (10), should be smaller."}}) {
        try {
            // The temporary exists only to make the constructor throw. The failure below it is
            // non-fatal, so the remaining cases still run.
            RecursiveCharacterTextSplitter({" "}, c.size, c.overlap);
            ADD_FAILURE() << c.message;
        } catch (const zt::ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(RecursiveCharacterTextSplitter, MergesWordsWithAndWithoutOverlap) {
    const std::string text = "Hello world, this is a test";
    RecursiveCharacterTextSplitter plain({" ", ""}, 10, 0);
    auto pieces = plain.split_text_with_offsets(text);
    EXPECT_EQ(plain.split_text(text), (Strings{"Hello", "world,", "this is a", "test"}));
    // "Hello world," would be 12 long, so it is divided; "this is a" is 9 and adding "test" would
    // make 14. The chunk starts at 13, after the space at 12.
    EXPECT_EQ(offsets(pieces), (std::vector<std::size_t>{0, 6, 13, 23}));

    RecursiveCharacterTextSplitter overlapping({" ", ""}, 10, 5);
    pieces = overlapping.split_text_with_offsets(text);
    // Up to 5 characters are carried over: "is a" is 4 long and gives "is a test" at 18. "world,"
    // is 6 long, too much to carry.
    EXPECT_EQ(overlapping.split_text(text), (Strings{"Hello", "world,", "this is a", "is a test"}));
    EXPECT_EQ(offsets(pieces), (std::vector<std::size_t>{0, 6, 13, 18}));
}

TEST(RecursiveCharacterTextSplitter, SplitsLongPiecesWithTheNextSeparators) {
    RecursiveCharacterTextSplitter splitter({"\n\n", "\n", " ", ""}, 10, 0);
    // The 15 letters contain neither a newline nor a space, so the empty separator breaks them
    // into characters, which are merged again into 10 and 5. "xy" starts at 15 + 2 = 17, past the
    // blank line.
    auto pieces = splitter.split_text_with_offsets("abcdefghijklmno\n\nxy");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "abcdefghij");
    EXPECT_EQ(pieces[1].text, "klmno");
    EXPECT_EQ(pieces[2].text, "xy");
    EXPECT_EQ(offsets(pieces), (std::vector<std::size_t>{0, 10, 17}));
}

TEST(RecursiveCharacterTextSplitter, APieceFitsOnlyWhenStrictlyShorter) {
    // At size 3 both lines are too long and no separator is left: they go out as they are, the
    // separator kept at the start of the second. At size 4 they fit and are merged and stripped.
    EXPECT_EQ(RecursiveCharacterTextSplitter({"\n"}, 3, 0).split_text("abc\nde"), (Strings{"abc", "\nde"}));
    // Each line passes the size test, but together they would have 6 characters, so they stay
    // separate chunks.
    EXPECT_EQ(RecursiveCharacterTextSplitter({"\n"}, 4, 0).split_text("abc\nde"), (Strings{"abc", "de"}));
}

TEST(RecursiveCharacterTextSplitter, CountsCodePointsAndDropsBlankChunks) {
    RecursiveCharacterTextSplitter splitter({""}, 3, 0);
    // A merged chunk may reach the full size of 3; the strict limit applies to a piece before
    // merging.
    auto pieces = splitter.split_text_with_offsets("ééééé");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "ééé");
    EXPECT_EQ(pieces[1].text, "éé");
    // Three two-byte characters precede this chunk, so its byte offset is 6 although its code
    // point index is 3.
    EXPECT_EQ(pieces[1].offset, 6u);

    RecursiveCharacterTextSplitter words({" ", ""}, 5, 0);
    EXPECT_TRUE(words.split_text("").empty());
    EXPECT_TRUE(words.split_text("   ").empty());
    // Python whitespace (a no-break space) is stripped too.
    EXPECT_EQ(words.split_text("\u00a0ab\u00a0"), (Strings{"ab"}));
}

namespace {

// Returns preset pieces whatever the text is and overrides nothing else, so
// split_text_with_offsets runs in its base class form.
class FixedSplitter : public zt::chunker::TextSplitter {
public:
    explicit FixedSplitter(Strings pieces) : pieces_(std::move(pieces)) {}
    Strings split_text(std::string_view) const override { return pieces_; }

private:
    Strings pieces_;
};

}  // namespace

TEST(TextSplitter, DefaultOffsetsFollowThePiecesInOrder) {
    FixedSplitter splitter({"ab", "ab", "zz"});
    auto pieces = splitter.split_text_with_offsets("ab ab");
    // The search for the second "ab" continues after the first, which gives 3 instead of 0 again.
    // A piece that does not occur in the text gets npos.
    EXPECT_EQ(offsets(pieces), (std::vector<std::size_t>{0, 3, TextPiece::npos}));
    // A splitter that defines no size reports none.
    EXPECT_FALSE(splitter.chunk_size());
}
