/*
 * Runs the Google Drive downloader against a local HTTP server that plays the connector service.
 * The constructor signs in and asks whether the account has the integration; download() then takes
 * a file id out of its source text, posts the download action and writes the returned items as
 * files. The fixture's handlers check the credentials, serve the items a test has set and keep the
 * request body, so a test can compare both the files on disk and the JSON that was sent. A
 * downloader can be built only once SetUp() has started the server.
 */
#include "zanth_tessel/downloader/google_drive_downloader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "common/local_http_server.hpp"
#include "common/temp_dir.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace dl = zanth_tessel::downloader;
using zanth_tessel::Value;

namespace {

// The connector service: sign-in, the integration query and the download action, whose items
// the test sets.
class GoogleDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Post("/auth/login", [](const httplib::Request& req, httplib::Response& res) {
            auto body = zanth_tessel::json::loads(req.body);
            if (req.get_header_value("X-API-Key") != "key" || body["secret"] != "pw") {
                // As some services do, the refusal echoes what it was sent.
                res.status = 401;
                // The secret is pasted in unescaped, so a secret that holds a quote makes this
                // body invalid JSON: t" gives "secret": "t""}. The message tests therefore also
                // cover an error body that cannot be parsed.
                res.set_content(R"({"detail": "wrong password for account", "secret": ")" +
                                    body["secret"].get<std::string>() + "\"}",
                                "application/json");
                return;
            }
            // The token carries the identifier, which is not checked here: alice gets t-alice and
            // bob gets t-bob. Bob thus signs in normally and is turned away only by the
            // integration query, which knows t-alice alone.
            res.set_content(R"({"token": "t-)" + body["identifier"].get<std::string>() + "\"}", "application/json");
        });
        s.Get("/connectors/google_drive/integration", [](const httplib::Request& req, httplib::Response& res) {
            bool has = req.get_header_value("Authorization") == "Bearer t-alice";
            res.set_content(has ? R"({"has_integration": true})" : R"({"has_integration": false})", "application/json");
        });
        s.Post("/connectors/google_drive/actions/download_file", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's threads, apart from the test's own. Tests change items
            // between downloads and read last_body after download() has returned.
            std::lock_guard lock(mutex);
            last_body = req.body;
            res.set_content(zanth_tessel::json::dumps(Value{{"items", items}}), "application/json");
        });
        server_.start();
    }
    // Builds one item as the action returns it, with the content in base64 so that bytes such as
    // NUL survive the JSON.
    static Value file(const std::string& name, const std::string& content) {
        return Value{{"data", Value{{"filename", name}, {"file", zanth_tessel::digest::base64_encode(content)}}}};
    }
    std::mutex mutex;
    Value items = Value::array();
    std::string last_body;
    zt_test::TempDir dir;
    // Declared last and so destroyed first, while the mutex, items and last_body that its handler
    // uses still exist.
    zt_test::LocalHttpServer server_;
};

TEST_F(GoogleDriveTest, FileIdsFromLinksAndBareIds) {
    dl::GoogleDriveDownloader d("key", "alice", "pw", server_.url());
    // Exactly 20 characters, the shortest bare id accepted here: the same id cut to 19 gives
    // nothing. Inside a link the length does not matter, as FILE9 shows.
    const std::string id = "1AbC_dEf-GhIjKlMnOpQ";
    struct Case {
        std::string source;
        std::optional<std::string> id;
    } cases[] = {
        {"https://drive.google.com/file/d/" + id + "/view?usp=sharing", id},
        {"see http://drive.google.com/open?id=" + id + "&x=1 here", id},
        {"https://drive.google.com/uc?id=" + id, id},
        {"https://docs.google.com/spreadsheets/d/" + id + "/edit", id},
        {"https://docs.google.com/document/d/DOC123/x https://drive.google.com/file/d/FILE9/", "FILE9"},
        {"https://docs.google.com/forms/d/" + id, std::nullopt},
        {"HTTPS://DRIVE.GOOGLE.COM/file/d/" + id, std::nullopt},
        {"https://drive.google.com/open?usp=x&id=" + id, std::nullopt},
        {id, id},
        {id.substr(0, 19), std::nullopt},
        {" " + id, std::nullopt},
    };
    // In a link the id must be the first query parameter, and the host is matched in lower case
    // only. A Drive file link wins over a document link that stands before it in the text. A bare
    // id must be the whole source, so one leading space spoils it.
    for (const auto& c : cases) EXPECT_EQ(d.extract_file_id_from_source(c.source), c.id) << c.source;
    // The id is looked for before the output directory is made, so a source without one leaves
    // nothing on disk.
    EXPECT_THROW(d.download("no id here", dir.file("never")), zanth_tessel::ValueError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

// Construction signs in under the HTTP client's default limits (the service takes no time-out),
// so a silent service cannot hold the constructor for ever.
TEST_F(GoogleDriveTest, ConstructionNeedsTheIntegration) {
    // Right key and secret, but an account without the integration: the constructor itself fails,
    // so no downloader exists that could not download.
    EXPECT_THROW(dl::GoogleDriveDownloader("key", "bob", "pw", server_.url()), zanth_tessel::ValueError);
    EXPECT_ANY_THROW(dl::GoogleDriveDownloader("key", "alice", "wrong", server_.url()));
    EXPECT_EQ(dl::GoogleDriveDownloader("key", "alice", "pw", server_.url()).settings()["transfer_limits"],
              (Value{{"connect_timeout", 10.0}, {"timeout", nullptr}, {"idle_timeout", 60.0}, {"min_rate", 1024.0},
                     {"rate_window", 60.0}}));
}

// A refused sign-in's message shows the service's words but never the secret: a short secret is
// removed where it stands alone and leaves the words that merely contain it whole; a long one is
// removed wherever it appears.
TEST_F(GoogleDriveTest, ARefusedSecretIsKeptOutOfTheMessageWithoutGarblingIt) {
    struct Case {
        std::string secret;
        std::string shown;
    } cases[] = {
        {"o", R"("wrong password for account", "secret": "***"})"},
        {"a", R"("wrong password for account", "secret": "***"})"},
        {"or", R"("wrong password for account", "secret": "***"})"},
        {"word", R"("wrong password for account", "secret": "***"})"},
        {"t\"", R"("wrong password for account", "secret": "***"})"},  // not in "secret":
        {"assword", R"("wrong password for account", "secret": "***"})"},
        {"password", R"("wrong *** for account", "secret": "***"})"},
        {"Tr0ub4dor&3-horse", R"("wrong password for account", "secret": "***"})"},
    };
    // The short secrets also occur inside other words of the body: "or" is in "password" and
    // "for", and t" ends both "account" and "secret". Replacing them blindly would garble the
    // text, while "password" stands there as a word of its own and is replaced twice.
    for (const auto& c : cases) {
        try {
            dl::GoogleDriveDownloader("key", "alice", c.secret, server_.url());
            ADD_FAILURE() << c.secret << ": signed in";
        } catch (const std::exception& e) {
            std::string text = e.what();
            EXPECT_NE(text.find("HTTP 401 from "), std::string::npos) << text;
            EXPECT_NE(text.find(c.shown), std::string::npos) << c.secret << ": " << text;
        }
    }
}

TEST_F(GoogleDriveTest, WritesEachItemUnderItsOwnNameWithAPrefix) {
    dl::GoogleDriveDownloader d("key", "alice", "pw", server_.url());
    items = Value::array({file("report.pdf", std::string("%PDF\0x", 6)), file("report.pdf", "two")});
    auto paths = d.download("1AbC_dEf-GhIjKlMnOpQ", dir.file("out"), {{"export_format", "pdf"}});
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    std::string name = std::filesystem::path(paths[0]).filename().string();
    // An eight-character prefix, an underscore and the ten characters of report.pdf make 19. The
    // prefix is what keeps two items of the same name apart.
    EXPECT_EQ(name.size(), 8 + 1 + 10u);
    EXPECT_EQ(name.substr(8), "_report.pdf");
    EXPECT_EQ(zanth_tessel::fs::read_file(paths[0]), std::string("%PDF\0x", 6));
    EXPECT_EQ(last_body, R"({"params": {"id": "1AbC_dEf-GhIjKlMnOpQ", "export_format": "pdf"}})");
    // An empty export_format is left out of the params instead of being sent as an empty string.
    d.download("1AbC_dEf-GhIjKlMnOpQ", dir.file("out"), {{"export_format", ""}});
    EXPECT_EQ(last_body, R"({"params": {"id": "1AbC_dEf-GhIjKlMnOpQ"}})");
}

TEST_F(GoogleDriveTest, AFailedItemRemovesTheFilesOfThisCall) {
    dl::GoogleDriveDownloader d("key", "alice", "pw", server_.url());
    for (const char* bad : {"../escape", "a/b", "..", ""}) {
        SCOPED_TRACE(bad);
        zt_test::TempDir out;
        // The bad name sits between two good ones, so first.txt has to be removed again and
        // third.txt must not be left behind either.
        items = Value::array({file("first.txt", "1"), file(bad, "2"), file("third.txt", "3")});
        EXPECT_THROW(d.download("1AbC_dEf-GhIjKlMnOpQ", out.str()), zanth_tessel::ValueError);
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));
        EXPECT_FALSE(std::filesystem::exists(out.path().parent_path() / "escape"));
    }
    items = Value::array();
    EXPECT_THROW(d.download("1AbC_dEf-GhIjKlMnOpQ", dir.file("empty")), zanth_tessel::ValueError);
    // An answer without items is an error as well, but it is found after the output directory was
    // made, and the directory stays.
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("empty")));
}

}  // namespace
