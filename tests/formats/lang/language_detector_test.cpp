/*
 * Checks language detection on fixed sentences in eleven languages, then on input that is empty,
 * featureless, malformed or several megabytes long. The first test walks a table and calls
 * detect() twice per row, so a row passes only if the added addresses leave the answer unchanged.
 * The second expects either the right code or a ValueError.
 */
#include "formats/lang/language_detector.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/errors.hpp"

using zanth_tessel::lang::detect;

namespace {

// Each text with the code python3-langdetect's detect() gives for it (DetectorFactory.seed = 0),
// also with a URL and an e-mail address appended.
TEST(LanguageDetector, AgreesWithLangdetectOnClearTexts) {
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"en", "The committee will publish its annual report on the state of public libraries next month, with figures for every region."},
        {"id", "Pemerintah daerah akan membangun jembatan baru di atas sungai itu untuk memudahkan warga pergi ke pasar setiap hari."},
        {"de", "Die Stadtverwaltung plant, im nächsten Jahr neue Radwege entlang des Flusses zu bauen und die Brücken zu erneuern."},
        {"fr", "Le conseil municipal a décidé de rénover la bibliothèque du quartier et d'ouvrir une nouvelle salle de lecture pour les enfants."},
        {"es", "El ayuntamiento anunció que las obras de la nueva estación de tren comenzarán en primavera y durarán dos años."},
        {"nl", "De gemeente wil volgend jaar nieuwe fietspaden aanleggen langs de rivier en de oude bruggen vernieuwen."},
        {"it", "Il comune ha deciso di ristrutturare la biblioteca del quartiere e di aprire una nuova sala di lettura per i bambini."},
        {"pt", "A prefeitura anunciou que as obras da nova estação de trem vão começar na primavera e durar dois anos."},
        {"ru", "Городские власти планируют в следующем году построить новые велосипедные дорожки вдоль реки."},
        {"he", "העירייה מתכננת לבנות שבילי אופניים חדשים לאורך הנהר בשנה הבאה ולחדש את הגשרים הישנים."},
        {"ja", "市は来年、川沿いに新しい自転車道を整備し、古い橋を改修する予定です。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect(c.text), c.code) << c.text;
        // For the Russian, Hebrew and Japanese rows the suffix brings in Latin letters, which must
        // not pull the result towards a Latin-script language.
        EXPECT_EQ(detect(std::string(c.text) + " See https://example.com/x or mail a.b@example.org"), c.code);
    }
}

TEST(LanguageDetector, NoFeaturesAndBadInputNeverHang) {
    for (const char* text : {"", "   ", "12345 678", "https://example.com/only/a/url", "a@b.org"}) {
        try {
            detect(text);
            // ADD_FAILURE records the failure without leaving the test, so the remaining texts are
            // still tried.
            ADD_FAILURE() << "detected a language in '" << text << "'";
        } catch (const zanth_tessel::ValueError& error) {
            EXPECT_STREQ(error.what(), "No features in text.");
        }
    }
    // The bytes 0xFF and 0xFE never occur in valid UTF-8; the readable words around them must
    // still decide the result.
    std::string invalid = "Die Stadtverwaltung plant \xff\xfe neue Radwege entlang des Flusses zu bauen und die Brücken zu erneuern.";
    EXPECT_EQ(detect(invalid), "de");
    // Whole sentences are appended until the text reaches 8 MiB (8 << 20 = 8,388,608 bytes), so it
    // ends less than one sentence beyond that.
    std::string big;
    while (big.size() < (8u << 20)) big += "The committee will publish its annual report next month. ";
    EXPECT_EQ(detect(big), "en");
    // 4,194,304 digits hold no more features than "12345 678" does, so size alone must not change
    // the outcome.
    EXPECT_THROW(detect(std::string(4u << 20, '7')), zanth_tessel::ValueError);
}

}  // namespace
