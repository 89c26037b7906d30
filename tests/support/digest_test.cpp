/*
 * Checks the SHA-256, MD5, Base64 and UUID helpers against fixed answers, round trips and
 * malformed input. Hashing is tried both in one call and in small updates, which must agree.
 */
#include "support/digest.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/errors.hpp"
#include "support/regex.hpp"

namespace zanth_tessel::digest {
namespace {

TEST(Digest, KnownVectors) {
    struct Case {
        const char* data;
        const char* sha256;
        const char* md5;
        const char* base64;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e",
         ""},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72", "YWJj"},
        {"héllo", "3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179",
         "be50e8478cf24ff3595bc7307fb91b50", "aMOpbGxv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.data), c.sha256);
        // Fed in parts, byte by byte after the first, the digest is the same.
        Sha256 parts;
        std::string_view data(c.data);
        // Works for the empty case too: substr(0, 1) of an empty view is an empty view, and the
        // loop is then skipped.
        parts.update(data.substr(0, 1));
        for (std::size_t i = 1; i < data.size(); ++i) parts.update(data.substr(i, 1));
        EXPECT_EQ(parts.hex(), c.sha256);
        EXPECT_EQ(md5_hex(c.data), c.md5);
        EXPECT_EQ(base64_encode(c.data), c.base64);
        EXPECT_EQ(base64_decode(c.base64), c.data);
    }
}

TEST(Base64, PaddingAndBinary) {
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once.
    EXPECT_EQ(base64_encode(std::string("\x00\xff\xfe", 3)), "AP/+");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_decode("AP/+"), std::string("\x00\xff\xfe", 3));
    EXPECT_EQ(base64_decode("YWI="), "ab");
    // Y and R carry the bits 011000 and 010001. The first eight make 01100001, the letter a, and
    // the remaining 0001 are dropped.
    EXPECT_EQ(base64_decode("YR=="), "a");  // stray low bits are ignored, as Python does
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
    // Covers missing, misplaced and surplus padding, whitespace, a trailing line end and a
    // character outside the alphabet.
    const char* bad[] = {"YQ", "Y===", "YQ=a", "Y Q==", "YWJj\n", "YQ==YQ==", "====", "YW*j"};
    for (const char* t : bad) EXPECT_THROW(base64_decode(t), ValueError) << t;
}

TEST(Uuid4, RandomVersion4Text) {
    Regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = uuid4();
        EXPECT_TRUE(form.fullmatch(id)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 100 means that all ids differ.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zanth_tessel::digest
