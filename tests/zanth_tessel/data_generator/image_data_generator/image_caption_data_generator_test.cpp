/*
 * Drives the image caption generators with a fake converter that records its calls, and with a
 * local chat server for the variant that builds its own converter per configuration. Image
 * elements go to the converter on several worker threads, and the captions are written back into
 * the same positions of the list. The fake converter controls timing through shared counters and a
 * condition variable, so result order and the concurrency bound can be checked without relying on
 * thread start-up speed. The last test follows the converter cache, whose size shows when a
 * configuration was built anew.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "common/chat_server.hpp"
#include "platform/zanth_multimodal/caption_constants.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/data_generator/image_data_generator.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::data_generator;
using zanth_multimodal::ImageToCaptionResult;

namespace {

Value element(const std::string& text, const std::string& structure, Value extra = Value::object()) {
    Value metadata = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    for (const auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

// Takes extra by value, so adding the media list leaves the caller's object as it was.
Value image(const std::string& content, Value extra = Value::object()) {
    extra["media"] = Value::array({{{"media_type", "image"}, {"media_content", content}, {"media_content_type", "base64"},
                                    {"media_id", "image_" + content}}});
    return element("[image_" + content + "]", "image", extra);
}

// The media entry holds just a media_content, which is enough for a page picture to be passed on
// as context.
Value page(int number, const std::string& text, const std::string& picture) {
    return element(text, "page", {{"page_number", number}, {"media", Value::array({{{"media_content", picture}}})}});
}

// Records each request; answers "caption of <source>\nsecond".
class RecordingConverter : public zanth_multimodal::BaseImageToCaption {
public:
    // Runs on several worker threads at once and is const, which is why the recording members are
    // mutable, the counters atomic and the lists guarded by the mutex.
    ImageToCaptionResult convert(const std::string& source, const Value& request, std::stop_token) const override {
        int now = ++running;
        // Raises peak to now unless it is already as high. A failed exchange reloads seen: with
        // now = 3 and seen = 1, if another thread stores 2 first, the loop retries against 2 and
        // then stores 3.
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {}
        // "slow" finishes only after "fast" has (or 10 s pass), so results come back out of order.
        if (source == "slow") {
            // The wait gives up the mutex while it sleeps, which lets the fast call take it and
            // record itself. This lock must end with the block, because the same mutex is locked
            // again further down.
            std::unique_lock lock(mutex);
            fast_done.wait_for(lock, std::chrono::seconds(10), [&] { return finished_fast; });
        }
        // With `gather` set, a call stays until that many run at once (or 10 s pass), so a test
        // of a concurrency bound sees it reached however slowly the worker threads start.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Compares peak and not running: once the number has been reached, the waiting calls all
        // go on, even if some have already left. With gather at 0 the loop is never entered.
        while (peak.load() < gather.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Counted down before the throw below, so a failing call does not stay in the running
        // count.
        --running;
        if (source == "bad") throw RuntimeError("converter failed");
        std::lock_guard lock(mutex);
        requests.push_back(request);
        finished.push_back(source);
        if (source == "fast") {
            finished_fast = true;
            fast_done.notify_all();
        }
        if (source == "empty") return {};
        // The blank line between the two texts becomes an empty entry when the caption is split
        // into lines, giving three captions.
        return {"caption of " + source + "\n\nthird", {{"model", "m"}, {"source_type", "captioned"}}};
    }
    mutable std::mutex mutex;
    mutable std::vector<Value> requests;
    mutable std::vector<std::string> finished;
    mutable bool finished_fast = false;
    mutable std::condition_variable fast_done;
    mutable std::atomic<int> running{0}, peak{0};
    std::atomic<int> gather{0};
};

TEST(ImageCaption, CaptionsImagesInPlaceWithPageContext) {
    auto converter = std::make_shared<RecordingConverter>();
    ImageCaptionDataGenerator generator(converter);
    // The page element shares its page number with the slow image alone, so that is the one
    // request with page context. The last element is spelt Image and must be left alone, as the
    // structure is compared exactly.
    Value in = Value::array({page(1, "[page]\n\nfirst\n\nsecond", "PAGEPIC"), image("slow", {{"page_number", 1}}),
                             element("para", "paragraph"), image("fast"), image("empty"), element("x", "Image")});
    Value out = generator.generate(in, Kwargs{{"use_image_text_as_context", true}, {"unknown", 1}});
    ASSERT_EQ(out.size(), 6u);
    // The new text is the whole caption, a blank line, then the old placeholder followed by the
    // first caption line in brackets.
    EXPECT_EQ(out[1]["text"], "caption of slow\n\nthird\n\n[image_slow](Caption: caption of slow)");
    EXPECT_EQ(out[1]["metadata"]["media"][0]["captions"], Value::array({"caption of slow", "", "third"}));
    EXPECT_EQ(out[1]["metadata"]["model"], "m");
    EXPECT_EQ(out[1]["metadata"]["source_type"], "captioned");  // the result's metadata wins over the element's
    EXPECT_EQ(out[3]["text"], "caption of fast\n\nthird\n\n[image_fast](Caption: caption of fast)");
    EXPECT_EQ(out[4]["text"], "[image_empty]");  // no caption: unchanged
    EXPECT_FALSE(out[4]["metadata"]["media"][0].contains("captions"));
    EXPECT_EQ(out[5]["text"], "x");
    EXPECT_EQ(out[0], in[0]);
    // "slow" finished after "fast" and still comes back in its place.
    const auto& done = converter->finished;
    EXPECT_LT(std::find(done.begin(), done.end(), "fast"), std::find(done.begin(), done.end(), "slow"));

    Value with_page;
    // Requests are recorded in order of completion, so the one with page context is found by its
    // single attachment and not by position.
    for (const auto& r : converter->requests)
        if (r["attachments_context"].size() == 1) with_page = r;
    // The page text loses everything up to its first blank line, here the [page] marker; later
    // blank lines stay.
    EXPECT_EQ(with_page["image_description"], "first\n\nsecond");
    EXPECT_EQ(with_page["attachments_context"][0], "PAGEPIC");
    // The call passes neither a number of captions nor a one-liner, so these are the values filled
    // in by default.
    EXPECT_EQ(with_page["number_of_captions"], 5);
    EXPECT_EQ(with_page["image_one_liner"], "Not given");
}

TEST(ImageCaption, HookBoundsAndFailures) {
    auto converter = std::make_shared<RecordingConverter>();
    ImageCaptionDataGenerator generator(converter);
    Value in = Value::array();
    for (int i = 0; i < 6; ++i) in.push_back(image("i" + std::to_string(i)));
    Kwargs kwargs{{"element_processing_limit", 2}};
    std::atomic<int> inside{0};
    bool overlapped = false;
    // The hook must run for one image at a time even while conversions run in parallel. The 2 ms
    // sleep keeps it inside long enough for a second worker to be noticed.
    kwargs.set_object("image_format_func", ImageFormatFunc([&](const std::string& text, const model::Element& e) {
        if (++inside > 1) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
        EXPECT_TRUE(e.metadata.at("media")[0].contains("captions"));
        // The first 12 characters end just after the i, so the digit is cut off and the six images
        // give the same text.
        return "hooked:" + text.substr(0, 12);
    }));
    Value out = generator.generate(in, kwargs);
    EXPECT_EQ(out[4]["text"], "hooked:caption of i");
    EXPECT_LE(converter->peak.load(), 2);
    EXPECT_FALSE(overlapped);
    for (Value limit : {Value(nullptr), Value(0), Value(-3)}) {
        // Without this reset the peak left by an earlier run would already satisfy both the gather
        // loop and the check below.
        converter->peak = 0;
        converter->gather = 2;
        generator.generate(in, Kwargs{{"element_processing_limit", limit}});
        EXPECT_GE(converter->peak.load(), 2);  // bound of 100
    }
    converter->gather = 0;
    // A number given as a string is not converted.
    EXPECT_THROW(generator.generate(in, Kwargs{{"element_processing_limit", "2"}}), TypeError);

    // One failing image fails the call; an image without a picture never reaches the converter.
    Value failing = in;
    failing[3] = image("bad");
    EXPECT_THROW(generator.generate(failing), RuntimeError);
    Value no_picture = Value::array({image("")});
    try {
        generator.generate(no_picture);
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Image source is required");
    }
    // A page element without "\n\n" reads as an empty page text; one without media still fails.
    EXPECT_NO_THROW(generator.generate(Value::array({page(2, "only a picture reference", "P")})));
    // The list has no image at all, yet the page element is still read, so its missing media is an
    // error.
    Value no_media = element("t\n\nx", "page", {{"page_number", 3}});
    EXPECT_THROW(generator.generate(Value::array({no_media})), AttributeError);
    // The same list from inside a running loop.
    utils::EventLoopScope loop;
    EXPECT_EQ(generator.generate(in).size(), 6u);
}

TEST(MultiModelImageCaption, BuildsOncePerConfigurationAgainstTheChatServer) {
    zt_test::ChatServer server;
    server.set_reply([](const nlohmann::json& body) -> std::optional<std::string> {
        // The first content part is the prompt text, so the rest are pictures. The count comes
        // back inside the caption: one image without page context gives 1.
        std::size_t attachments = body["messages"][1]["content"].size() - 1;
        return "a chart\nwith " + std::to_string(attachments) + " pictures\n";
    });
    EnvironmentScope google_url({{"GOOGLE_BASE_URL", server.base_url()}});
    MultiModelImageCaptionDataGenerator generator(std::map<std::string, std::string>{{"google/gemini-2.5-flash", "g-key"}});
    Value in = Value::array({element("text", "paragraph"), image("R0lGODlh", {{"domain_knowledge", "finance"}})});
    Value out = generator.generate(in, Kwargs{{"retry_config", {{"max_retries", 1}}}});
    // The reply ends in a newline, which adds no empty third caption.
    EXPECT_EQ(out[1]["metadata"]["media"][0]["captions"], Value::array({"a chart", "with 1 pictures"}));
    // The value stays in the element's metadata and is also written into the prompt, as the
    // request below shows.
    EXPECT_EQ(out[1]["metadata"]["domain_knowledge"], "finance");
    EXPECT_EQ(out[1]["metadata"]["source"], "a.pdf");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.authorization, "Bearer g-key");
    EXPECT_NE(zt_test::ChatServer::user_text(sent.body).find("Domain knowledge: finance"), std::string::npos);
    // Same options, same key: the converter is reused and the cache stays at 1. A null
    // retry_config differs from the one given here and so adds a second entry.
    generator.generate(in, Kwargs{{"retry_config", {{"max_retries", 1}}}});
    EXPECT_EQ(generator.cache_size(), 1u);
    generator.generate(in, Kwargs{{"retry_config", nullptr}});
    EXPECT_EQ(generator.cache_size(), 2u);
    // No image: the very list, nothing built even with options that have no JSON form.
    Value plain = Value::array({element("t", "paragraph")});
    Kwargs odd;
    odd.set_object("retry_config", 1);
    EXPECT_EQ(generator.generate(plain, odd), plain);
    // With an image in the list the options are needed to form the key, so the value ignored a
    // moment ago now raises.
    EXPECT_THROW(generator.generate(in, odd), TypeError);
    // A failed build leaves no entry.
    EXPECT_THROW(generator.generate(in, Kwargs{{"model_id", "nobody/model"}}), ValueError);
    EXPECT_THROW(generator.generate(in, Kwargs{{"retry_config", {{"max_retry", 1}}}}), ValidationError);
    // Covers the failures above as well: an option without JSON form, a model without a key and a
    // misspelt retry setting add nothing to the two entries.
    EXPECT_EQ(generator.cache_size(), 2u);
}

}  // namespace
