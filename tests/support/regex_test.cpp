/*
 * Checks that Regex, built on PCRE2, answers as Python's re module does in matching, splitting,
 * substitution and escaping. Patterns and templates are written in Python's syntax, and positions
 * are byte offsets into UTF-8 text. Many expectations concern the edges where engines differ:
 * empty matches, groups that took no part, whitespace and anchors. The last tests cover bad input,
 * runaway backtracking, moving a pattern and sharing one between threads.
 */
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/errors.hpp"

namespace zanth_tessel {
namespace {

using Pieces = std::vector<std::string>;

TEST(Regex, SearchMatchFullmatch) {
    Regex alt("a|ab");
    // The first alternative matches just "a", so a full match has to go back and try "ab".
    ASSERT_TRUE(alt.fullmatch("ab"));
    EXPECT_EQ(alt.fullmatch("ab")->str(), "ab");
    EXPECT_FALSE(Regex("b").match("ab"));
    EXPECT_TRUE(Regex("b").match("ab", 1));
    EXPECT_FALSE(Regex("^b").search("ab"));
    EXPECT_FALSE(Regex("^b").search("ab", 1));  // ^ is the real start, as in Python
    auto m = Regex("(?P<user>\\w+)@(\\w+)?(x)?").search("  joe@ ");
    ASSERT_TRUE(m);
    // Two spaces come first, so "joe@" covers bytes 2 up to 6.
    EXPECT_EQ(m->start, 2u);
    EXPECT_EQ(m->end, 6u);
    // Entry 0 is the whole match, and groups that took no part keep their place: three groups make
    // four entries.
    EXPECT_EQ(m->groups.size(), 4u);
    EXPECT_EQ(m->groups[1], "joe");
    EXPECT_FALSE(m->groups[2].has_value());
    EXPECT_EQ(m->str(3), "");
    EXPECT_EQ(Regex("(?P<a>x)(?P<b>y)").group_index("b"), 2);
    EXPECT_EQ(Regex("(?P<a>x)").group_index("zz"), -1);
    EXPECT_EQ(Regex("(a)(b)(?:c)").group_count(), 2u);
    EXPECT_TRUE(Regex("(?P<q>['\"]).*(?P=q)").fullmatch("'abc'"));
}

TEST(Regex, OffsetsAreBytes) {
    auto all = Regex("\\w+").finditer("héllo wörld");
    ASSERT_EQ(all.size(), 2u);
    // é takes two bytes, so the five letters of "héllo" end at 6 and the next word starts at 7.
    EXPECT_EQ(all[0].start, 0u);
    EXPECT_EQ(all[0].end, 6u);
    EXPECT_EQ(all[1].start, 7u);
    EXPECT_EQ(all[1].str(), "wörld");
}

TEST(Regex, PythonSyntaxAndFlags) {
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(Regex("^\\w", Regex::MULTILINE).findall("ab\ncd"), (Pieces{"a", "c"}));
    EXPECT_EQ(Regex("a.c", Regex::DOTALL).findall("a\nc"), Pieces{"a\nc"});
    EXPECT_TRUE(Regex("a.c").findall("a\nc").empty());
    EXPECT_EQ(Regex("straße", Regex::IGNORECASE).findall("STRAßE"), Pieces{"STRAßE"});
    EXPECT_EQ(Regex("a b # comment\n c", Regex::VERBOSE).findall("abc"), Pieces{"abc"});
    // {,2} means zero to two, so "xxx" gives "xx", then "x", then an empty match at the end.
    EXPECT_EQ(Regex("x{,2}").findall("xxx"), (Pieces{"xx", "x", ""}));
    // \Z is the very end; $ also matches before a final newline.
    EXPECT_FALSE(Regex("\\u00e9\\Z").search("café\n"));
    EXPECT_TRUE(Regex("\\u00e9\\Z").search("café"));
    EXPECT_EQ(Regex("\\u00e9$").search("café\n")->start, 3u);
    EXPECT_TRUE(Regex("\\U0001F600").search("a😀"));
    // \s is Python's whitespace set (U+001C is in it, U+200B is not), inside classes too.
    EXPECT_EQ(Regex("\\s").sub("_", "a\x1c" "b\u00a0c\u200bd"), "a_b_c\u200bd");
    EXPECT_EQ(Regex("[\\s,]+").sub("|", "a,\x1d b"), "a|b");
    EXPECT_EQ(Regex("\\S+").findall("a\x1f" "b"), (Pieces{"a", "b"}));
    // A ] right after the opening bracket is an ordinary member of the class.
    EXPECT_EQ(Regex("[]a]+").findall("]a]b"), Pieces{"]a]"});
    // The class ends at the first ], holding [, :, d, i, g and t, and ]+ follows it. In "a12 d:]"
    // that fits just ":]".
    EXPECT_EQ(Regex("[[:digit:]]+").findall("a12 d:]"), Pieces{":]"});  // no POSIX classes, as in Python
    EXPECT_THROW(Regex("(unclosed"), ValueError);
    EXPECT_THROW(Regex("\\u12"), ValueError);
}

TEST(Regex, FindallAsPython) {
    EXPECT_EQ(Regex("\\d+").findall("a1b22c333"), (Pieces{"1", "22", "333"}));
    EXPECT_EQ(Regex("(\\w)=").findall("a=b=c"), (Pieces{"a", "b"}));
    // A group that took no part gives an empty string, as for "b", which has no "=" after it.
    EXPECT_EQ(Regex("(\\w)(=)?").findall_groups("a=b"), (std::vector<Pieces>{{"a", "="}, {"b", ""}}));
    // Two groups do not fit a flat list of strings; findall_groups is the call for them.
    EXPECT_THROW(Regex("(\\w)(=)?").findall("a=b"), TypeError);
}

TEST(Regex, EmptyMatchesFollowPython37) {
    // Empty matches come before a and b, then "x" is replaced, then the empty match right after it
    // counts too, which makes the double dash before d.
    EXPECT_EQ(Regex("x*").sub("-", "abxd"), "-a-b--d-");
    EXPECT_EQ(Regex("").sub("-", "ab"), "-a-b-");
    // Stepping past an empty match moves by a whole character, or a dash would land between the
    // two bytes of é.
    EXPECT_EQ(Regex("").sub("-", "é"), "-é-");
    EXPECT_EQ(Regex("x*").split("axbc"), (Pieces{"", "a", "", "b", "c", ""}));
    EXPECT_EQ(Regex("\\b").split("a b"), (Pieces{"", "a", " ", "b", ""}));
}

TEST(Regex, SplitAsPython) {
    // Captured separators join the result. Where ";" matched, group 1 took no part and gives "",
    // where Python would give None.
    EXPECT_EQ(Regex("(,)|;").split("a,b;c"), (Pieces{"a", ",", "b", "", "c"}));
    EXPECT_EQ(Regex("\\s+").split("a \x1c" "b\u3000c", 1), (Pieces{"a", "b\u3000c"}));
    // A negative limit means no split at all; sub treats a negative count the same way.
    EXPECT_EQ(Regex(",").split("a,b", -1), Pieces{"a,b"});
    EXPECT_EQ(Regex(",").split(""), Pieces{""});
}

TEST(Regex, SubTemplatesAsPython) {
    EXPECT_EQ(Regex("(?P<w>\\w+)@(\\w+)").sub("\\2 at \\g<w> [\\g<0>] \\\\ \\n|", "joe@home x"),
              "home at joe [joe@home] \\ \n| x");
    EXPECT_EQ(Regex("(a)|b").sub("[\\1]", "ab"), "[a][]");
    // An unknown escape of punctuation stays as written, backslash included, while one of a
    // letter, such as \q below, is an error.
    EXPECT_EQ(Regex("a").sub("\\-", "a"), "\\-");
    // \0 is a NUL byte, so the expected string needs its length; without it the text would end at
    // the first NUL.
    EXPECT_EQ(Regex("(.)").sub("\\1\\0", "ab"), std::string("a\0b\0", 4));
    EXPECT_EQ(Regex("é").sub("e", "café café", 1), "cafe café");
    // The \g<1> form keeps the 0 apart, since \10 would mean group ten.
    EXPECT_EQ(Regex("(a)").sub("\\g<1>0", "a"), "a0");
    EXPECT_EQ(Regex("a").sub("x", "aaa", -1), "aaa");
    const char* bad[] = {"\\2", "\\g<2>", "\\q", "\\", "\\g<1", "\\gx"};
    for (const char* t : bad) EXPECT_THROW(Regex("(a)").sub(t, "a"), ValueError) << t;
    // An unknown group name raises a different error from an unknown group number.
    EXPECT_THROW(Regex("(a)").sub("\\g<nope>", "a"), IndexError);
}

TEST(Regex, SubWithAFunctionAndEscape) {
    Regex number("\\d+");
    auto doubled = [](const Regex::Match& m) { return std::to_string(2 * std::stoi(m.str())); };
    EXPECT_EQ(number.sub(doubled, "a1 b22 c3"), "a2 b44 c6");
    EXPECT_EQ(number.sub(doubled, "a1 b22 c3", 1), "a2 b22 c3");
    EXPECT_EQ(Regex::escape("a.b*c (d)\n-é"), "a\\.b\\*c\\ \\(d\\)\\\n\\-é");
    const char* separators[] = {".", "\n\n", "|", "[x]", "$1", "a+b?", "\\", "#~&"};
    for (const char* sep : separators) {
        std::string subject = std::string("one") + sep + "two" + sep + "three";
        // The capture group returns each separator, so the pieces show that the escaped text
        // matched exactly itself.
        EXPECT_EQ(Regex("(" + Regex::escape(sep) + ")").split(subject),
                  (Pieces{"one", sep, "two", sep, "three"}))
            << sep;
    }
}

TEST(Regex, SurvivesHostileInput) {
    // Malformed UTF-8 in the subject neither crashes nor matches inside the bad bytes.
    EXPECT_EQ(Regex("\\w+").findall("ab\xff" "cd"), (Pieces{"ab", "cd"}));
    // Catastrophic backtracking stops at PCRE2's limit with an error instead of hanging.
    std::string subject(40, 'a');
    subject += '!';
    try {
        // Nothing can follow the end of the subject, so $x cannot match. Both no match and the
        // limit's error are accepted.
        auto m = Regex("(a|aa|a?)*(a*)*$x").search(subject);
        EXPECT_FALSE(m);
    } catch (const RuntimeError&) {
    }
    Regex moved("a+");
    Regex target = std::move(moved);
    EXPECT_EQ(target.findall("caab"), Pieces{"aa"});
}

// The threads' 2,400 matches pass the text after which the pattern is compiled to machine code:
// some match while that happens, and every answer stays the same.
TEST(Regex, OneCompiledPatternServesManyThreads) {
    const Regex words("(\\w+)@(\\w+)");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::string subject = "u" + std::to_string(t) + "@host x@y";
            for (int i = 0; i < 200; ++i)
                if (words.sub("\\2", subject) != "host y") ++wrong;
        });
    }
    // The join has to come before the count is read and before the locals that the threads use by
    // reference go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zanth_tessel
