#include "net/chunk_framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace net = zanth_tessel::net;

namespace {

struct Undone {
    std::string data;
    std::vector<std::string> trailers;
    bool ok = true;
};

// Feeds `framed` in pieces of `step` bytes (0: whole).
Undone undo(const std::string& framed, std::size_t step) {
    net::ChunkFraming framing;
    framing.start(true);
    Undone out;
    auto data = [&](std::string_view piece) {
        out.data.append(piece);
        return true;
    };
    auto trailer = [&](std::string_view line) {
        out.trailers.emplace_back(line);
        return true;
    };
    if (step == 0) step = framed.size() + 1;
    for (std::size_t at = 0; at < framed.size() && out.ok; at += step)
        out.ok = framing.feed(std::string_view(framed).substr(at, step), data, trailer);
    return out;
}

// The data and trailer lines come out the same however the wire cut the body: extensions and
// bare LF line ends are passed by, what follows the blank line is no part of the body. Framing
// libcurl refuses (it then fails the transfer) lets no data past the fault: a byte other than CR
// before a chunk's LF, a size line without a digit, with more than 16 digits, or past 2^63 - 1.
TEST(ChunkFraming, UndoesTheFramingWhereverTheBodyIsCut) {
    struct Case {
        std::string framed;
        std::string data;
        std::vector<std::string> trailers;
    } cases[] = {
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", {}},
        {"5;name=\"v\"\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", "hello0123456789", {}},
        {"3\nabc\n0\nX-Sum: 1\nY: 2\r\n\n", "abc", {"X-Sum: 1\n", "Y: 2\r\n"}},
        {"2\r\n\r\n\r\n0\r\nX-T: yes\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "\r\n", {"X-T: yes\r\n"}},
        {"0\r\n\r\n", "", {}},
        {"3\r\nabc\r\r\r\n3\r\ndef\r\n0\r\n\r\n", "abcdef", {}},
        {"3\r\nabcX\r\n3\r\ndef\r\n0\r\n\r\n", "abc", {}},
        {"3\r\nabc\r\n;x\r\ndef\r\n0\r\n\r\n", "abc", {}},
        {"\r\nabc\r\n0\r\n\r\n", "", {}},
        {"0000000000000003\r\nabc\r\n0\r\n\r\n", "abc", {}},
        {"00000000000000003\r\nabc\r\n0\r\n\r\n", "", {}},
        {"7fffffffffffffff;x\r\nabc", "abc", {}},
        {"8000000000000000\r\nabc", "", {}},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {0, 1, 2, 7}) {
            Undone out = undo(c.framed, step);
            EXPECT_TRUE(out.ok) << c.framed << " / " << step;
            EXPECT_EQ(out.data, c.data) << c.framed << " / " << step;
            EXPECT_EQ(out.trailers, c.trailers) << c.framed << " / " << step;
        }
    }
}

// A chunk-size line, the end of a chunk's data or a trailer line past the bound ends the body;
// one at the bound does not. A receiver that says stop ends it too.
TEST(ChunkFraming, BoundsItsLinesAndStopsWhenTold) {
    const std::size_t max = net::ChunkFraming::kMaxLine;
    struct Case {
        std::string framed;
        bool ok;
    } cases[] = {
        {"1;" + std::string(max - 4, 'e') + "\r\nx\r\n0\r\n\r\n", true},
        {"1;" + std::string(max - 3, 'e') + "\r\nx\r\n0\r\n\r\n", false},
        {"1\r\nx" + std::string(max - 1, '\r') + "\n0\r\n\r\n", true},
        {"1\r\nx" + std::string(max, '\r') + "\n0\r\n\r\n", false},
        {"0\r\nX: " + std::string(net::ChunkFraming::kMaxTrailerLine - 3, 't') + "\r\n\r\n", true},
        {"0\r\nX: " + std::string(net::ChunkFraming::kMaxTrailerLine - 2, 't') + "\r\n\r\n", false},
        {"0\r\nX: " + std::string(net::ChunkFraming::kMaxTrailerLine - 2, 't') + "\n\r\n", false},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {0, 4096}) {
            Undone out = undo(c.framed, step);
            EXPECT_EQ(out.ok, c.ok) << c.framed.size() << " / " << step;
        }
    }
    net::ChunkFraming framing;
    framing.start(true);
    int calls = 0;
    auto refuse = [&](std::string_view) {
        ++calls;
        return false;
    };
    EXPECT_FALSE(framing.feed("3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", refuse, refuse));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(framing.fault(), net::ChunkFraming::Fault::none);
}

// What libcurl reads too kindly is refused, wherever the wire cuts it: a size whose digits run
// into other characters (libcurl reads "0xaec" as 0 and the page after it as trailers), and a
// trailer line that is no "name: value" field. White space, extensions and CR after the digits
// stay fine.
TEST(ChunkFraming, RefusesSizesAndTrailersLibcurlReadsTooKindly) {
    using Fault = net::ChunkFraming::Fault;
    struct Case {
        std::string framed;
        Fault fault;
    } cases[] = {
        {"0xaec\r\n<html><p>page</p></html>\r\n\r\n", Fault::bad_size},
        {"5 x\r\nhello\r\n0\r\n\r\n", Fault::bad_size},
        {"5\r\nhello\r\n3g\r\nabc\r\n0\r\n\r\n", Fault::bad_size},
        {"5 \t;x=1\r\nhello\r\n0 \r\n\r\n", Fault::none},
        {"5\t\r\nhello\r\n0;last\r\nX-A: 1\r\n\r\n", Fault::none},
        {"5\r\nhello\r\n0\r\nno field here\r\n\r\n", Fault::bad_trailer},
        {"5\r\nhello\r\n0\r\n: empty name\r\n\r\n", Fault::bad_trailer},
        {"5\r\nhello\r\n0\r\nX-A: 1\r\n folded: on\r\n\r\n", Fault::bad_trailer},
        {"5\r\nhello\r\n0\r\nX: " + std::string(5000, 't') + "\r\n\r\n", Fault::trailer_too_long},
        {"1;" + std::string(net::ChunkFraming::kMaxLine, 'e') + "\r\nx\r\n0\r\n\r\n", Fault::line_too_long},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {0, 1, 3, 4096}) {
            net::ChunkFraming framing;
            framing.start(true);
            std::string data;
            bool ok = true;
            auto take = [&](std::string_view piece) {
                data.append(piece);
                return true;
            };
            const std::size_t n = step == 0 ? c.framed.size() : step;
            for (std::size_t at = 0; at < c.framed.size() && ok; at += n)
                ok = framing.feed(std::string_view(c.framed).substr(at, n), take, take);
            EXPECT_EQ(framing.fault(), c.fault) << c.framed.substr(0, 40) << " / " << step;
            EXPECT_EQ(ok, c.fault == Fault::none) << c.framed.substr(0, 40) << " / " << step;
            EXPECT_EQ(data.find("page"), std::string::npos);
        }
    }
}

}  // namespace
