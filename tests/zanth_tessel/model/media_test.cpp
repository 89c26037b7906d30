/*
 * Checks the media record: how its identifier is derived from type and content, what its
 * dictionary form contains and in which order, and which inputs fail validation. The identifier is
 * compared with fixed digests, so a change in the hashing or the prefix length shows up at once.
 */
#include "zanth_tessel/model/media.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

using namespace zanth_tessel;
using model::Media;
using model::MediaContentType;
using model::MediaType;

TEST(Media, IdentifierIsTypeAndSha256Prefix) {
    Media image(MediaType::IMAGE, "abc", MediaContentType::URL);
    // The type name is followed by the first 16 hex digits of the content's SHA-256. The video
    // below has the same content and gets the same digits, so neither type enters the hash.
    EXPECT_EQ(image.media_id(), "image_ba7816bf8f01cfea");
    Media video(MediaType::VIDEO, "abc", MediaContentType::BASE64);
    EXPECT_EQ(video.media_id(), "video_ba7816bf8f01cfea");
    // Empty content is hashed like any other and still gives a full identifier.
    Media empty(MediaType::AUDIO, "", MediaContentType::BASE64);
    EXPECT_EQ(empty.media_id(), "audio_e3b0c44298fc1c14");
    Media accented(MediaType::IMAGE, "\xc3\xa9", MediaContentType::URL);  // é, hashed as UTF-8
    EXPECT_EQ(accented.media_id(), "image_4a99557e4033c353");
    // The identifier must follow the current content, so a value stored at construction would fail
    // here.
    image.media_content = "abcd";
    EXPECT_EQ(image.media_id(), "image_88d4266fd4e6338d");
}

TEST(Media, DictionaryFormOrderAndExtras) {
    Media plain(MediaType::IMAGE, "abc", MediaContentType::BASE64);
    EXPECT_EQ(plain.to_dict().dump(),
              R"({"media_type":"image","media_content":"abc","media_content_type":"base64","media_id":"image_ba7816bf8f01cfea"})");
    Media parsed = Media::from_dict(Value::parse(
        R"({"media_type": "video", "media_content": "x", "media_content_type": "url", "width": 3})"));
    EXPECT_EQ(parsed.media_type, MediaType::VIDEO);
    EXPECT_EQ(parsed.to_dict()["width"], 3);
    // Three declared fields, the derived media_id and the extra width make five.
    EXPECT_EQ(parsed.to_dict().size(), 5u);
}

TEST(Media, ValidationNamesEachFailingField) {
    // One fault per case: a capital letter in the type, a number instead of text, and an absent
    // key.
    struct Case {
        const char* json;
        const char* field;
    } cases[] = {
        {R"({"media_type": "Video", "media_content": "x", "media_content_type": "url"})", "media_type"},
        {R"({"media_type": "image", "media_content": 5, "media_content_type": "url"})", "media_content"},
        {R"({"media_type": "image", "media_content": "x"})", "media_content_type"},
    };
    for (const auto& c : cases) {
        try {
            Media::from_dict(Value::parse(c.json));
            // ADD_FAILURE records the problem and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << c.json;
        } catch (const ValidationError& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}
