/*
 * Checks how personal data is found in text and how it is swapped for placeholders and restored.
 * The table test goes through found, which asks for one type and turns the returned offsets back
 * into text. The anonymizer works on a shared analyzer and keeps a mapping from placeholder to
 * value, from which the original text is rebuilt exactly. The remaining tests use long input:
 * several threads on one analyzer, and phone numbers planted at known offsets.
 */
#include "platform/zanth_privacy/text_analyzer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/zanth_privacy/text_anonymizer.hpp"
#include "support/errors.hpp"

using namespace zanth_privacy;

namespace {

// Asking for a single type keeps finds of other types out of the result. The offsets count bytes
// and end is exclusive, so end - start is the length to cut.
std::vector<std::string> found(const TextAnalyzer& analyzer, const std::string& text, const std::string& language,
                               const std::string& type) {
    std::vector<std::string> out;
    for (const auto& r : analyzer.analyze(text, language, std::vector<std::string>{type}))
        out.push_back(text.substr(r.start, r.end - r.start));
    return out;
}

TEST(TextAnalyzer, TrueAndFalseCasesPerType) {
    TextAnalyzer analyzer;
    struct Case {
        const char* type;
        const char* language;
        const char* text;
        const char* value;  // "" when nothing must be found
    };
    // Many rows differ from a neighbour in one detail, so that exactly one rule decides. The card
    // ending in 1111 has a Luhn sum of 30, a multiple of 10, while ending in 1112 makes it 31. The
    // same SSN is found in English and not in Indonesian text, since the types looked for depend
    // on the language. A segwit address may be all upper or all lower case, but not mixed.
    const Case cases[] = {
        {"EMAIL_ADDRESS", "en", "write to jane.doe+x@mail.example.co.uk today", "jane.doe+x@mail.example.co.uk"},
        {"EMAIL_ADDRESS", "en", "not an address: jane@localhost or a@b.c1", ""},
        {"PHONE_NUMBER", "en", "call (425) 882-8080 now", "(425) 882-8080"},
        {"PHONE_NUMBER", "id", "hubungi 0812-3456-7890 segera", "0812-3456-7890"},
        {"PHONE_NUMBER", "de", "ruf +49 30 901820 an", "+49 30 901820"},
        {"PHONE_NUMBER", "en", "order 12345 of 2024", ""},
        {"CREDIT_CARD", "en", "card 4111 1111 1111 1111 expires", "4111 1111 1111 1111"},
        {"CREDIT_CARD", "en", "card 4111 1111 1111 1112 fails Luhn", ""},
        {"CREDIT_CARD", "en", "digits 9999999999999995 pass Luhn, no issuer", ""},
        {"IBAN_CODE", "en", "IBAN DE89 3704 0044 0532 0130 00 please", "DE89 3704 0044 0532 0130 00"},
        {"IBAN_CODE", "en", "GB82WEST12345698765432", "GB82WEST12345698765432"},
        {"IBAN_CODE", "en", "DE89 3704 0044 0532 0130 01 bad check", ""},
        {"IP_ADDRESS", "en", "host 192.168.1.20 and 2001:db8::1 up", "192.168.1.20"},
        {"IP_ADDRESS", "en", "version 1.2.3.400 is no address", ""},
        {"URL", "en", "see https://example.com/a?b=1. Then", "https://example.com/a?b=1"},
        {"URL", "en", "or www.example.org, maybe", "www.example.org"},
        {"URL", "en", "http://localhost/x is no host with a TLD", ""},
        {"CRYPTO", "en", "send to 1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa now", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"},
        {"CRYPTO", "en", "pay 3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy.", "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy"},
        {"CRYPTO", "en", "send to 1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNb (bad checksum)", ""},
        {"CRYPTO", "en", "segwit bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4 ok", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
        {"CRYPTO", "en", "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4"},
        {"CRYPTO", "en", "taproot bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0",
         "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"},
        {"CRYPTO", "en", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5 and bc1qW508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", ""},
        {"US_SSN", "en", "SSN 536-90-4399 on file", "536-90-4399"},
        {"US_SSN", "en", "SSN 666-90-4399 and 536-00-4399 and 912-90-4399", ""},
        {"US_SSN", "id", "SSN 536-90-4399 in Indonesian text", ""},
        {"ID_NIK", "id", "NIK 3174094512900001 tercatat", "3174094512900001"},  // day 45: a woman born on the 5th
        {"ID_NIK", "id", "NIK 9974091512900001 salah", ""},                    // no province 99
        {"ID_NIK", "id", "NIK 3174093312900001 salah", ""},                    // day 33
        {"ID_NPWP", "id", "NPWP 01.234.567.8-901.234 wajib", "01.234.567.8-901.234"},
        {"ID_NPWP", "id", "NPWP: 012345678901234 wajib", "012345678901234"},
    };
    for (const auto& c : cases) {
        auto values = found(analyzer, c.text, c.language, c.type);
        // Tests the first character: an empty string means that the row expects no find.
        if (*c.value) {
            // Has to stop the test when nothing was found, because front() on the next line needs
            // an element.
            ASSERT_FALSE(values.empty()) << c.type << ": " << c.text;
            // Only the first find is compared. The row with two IP addresses therefore checks just
            // the first, and the IPv6 form gets its own check after the loop.
            EXPECT_EQ(values.front(), c.value) << c.type << ": " << c.text;
        } else {
            // The message is built only on failure, when values is not empty, so front() is valid
            // there.
            EXPECT_TRUE(values.empty()) << c.type << ": " << c.text << " -> " << values.front();
        }
    }
    EXPECT_EQ(found(analyzer, "host 2001:db8::1 up", "en", "IP_ADDRESS"), std::vector<std::string>{"2001:db8::1"});
    // A type the analyzer does not know is an error, not an empty result.
    EXPECT_THROW(analyzer.analyze("x", "en", std::vector<std::string>{"PERSON"}), zanth_tessel::ValueError);
}

TEST(TextAnonymizer, PlaceholdersPerTypeAndExactRestoration) {
    auto analyzer = std::make_shared<TextAnalyzer>();
    TextAnonymizer anonymizer(analyzer);
    std::string text = "Mail a@example.com, then b@example.com, again a@example.com; card 4111111111111111.";
    std::string out = anonymizer.anonymize(text, "en");
    // The first value of a type gets the bare name, the second distinct one gets _2, and a
    // repeated value reuses its placeholder. That reuse is what lets one mapping restore every
    // occurrence.
    EXPECT_EQ(out, "Mail <EMAIL_ADDRESS>, then <EMAIL_ADDRESS_2>, again <EMAIL_ADDRESS>; card <CREDIT_CARD>.");
    const auto& mapping = anonymizer.deanonymizer_mapping();
    // Comparing the dumped text also fixes the order of the types and placeholders.
    EXPECT_EQ(mapping.dump(),
              R"({"EMAIL_ADDRESS":{"<EMAIL_ADDRESS>":"a@example.com","<EMAIL_ADDRESS_2>":"b@example.com"},"CREDIT_CARD":{"<CREDIT_CARD>":"4111111111111111"}})");
    // The mapping is nested by type, while deanonymize takes placeholders directly. Flattening
    // loses nothing, as each placeholder contains its type's name.
    zanth_tessel::Value flat = zanth_tessel::Value::object();
    for (const auto& [type, pairs] : mapping.items())
        for (const auto& [placeholder, value] : pairs.items()) flat[placeholder] = value;
    EXPECT_EQ(deanonymize(out, flat), text);
    // Only the chosen types.
    TextAnonymizer only_cards(analyzer);
    EXPECT_EQ(only_cards.anonymize(text, "en", std::vector<std::string>{"CREDIT_CARD"}).find("a@example.com") != std::string::npos, true);
}

TEST(TextAnalyzer, LargeOrBrokenInputFromManyThreads) {
    auto analyzer = std::make_shared<TextAnalyzer>();
    std::string text;
    while (text.size() < (64u << 10)) text += "Plain words \xff\xfe and 0000000000000000000000 digits, mail x@example.com. ";
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element without a lock. The counts
    // are read only after every join.
    std::vector<std::size_t> counts(3);
    // The index is captured by value, because the loop changes i while earlier threads may still
    // be running.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { counts[i] = analyzer->analyze(text, "id").size(); });
    for (auto& t : threads) t.join();
    // Without this the equalities below would also hold if every thread found nothing.
    EXPECT_GT(counts[0], 0u);
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[1], counts[2]);
    // One unbroken run of 32768 equal digits must yield no find of any type.
    EXPECT_TRUE(analyzer->analyze(std::string(32u << 10, '7'), "en").empty());
}

// Long texts are matched for phone numbers in pieces: every number is found once and whole,
// wherever it falls against the pieces' edges, and far beyond the matcher's own try limit.
TEST(TextAnalyzer, PhoneNumbersAcrossALongText) {
    TextAnalyzer analyzer;
    const std::string number = "(425) 882-8080";
    std::string text;
    std::vector<std::size_t> planted;
    for (int i = 0; text.size() < (96u << 10); ++i) {
        // The filler grows from 7 to 103 letters and starts over, so the numbers fall at ever
        // different distances from one another. Every third round adds accented letters of two
        // bytes each, which would expose offsets counted in characters.
        text += std::string(static_cast<std::size_t>(7 + i % 97), 'w') + (i % 3 ? " call " : "\n\u00e9t\u00e9 ");
        // Taken before the number is appended, so this is the byte offset where it will start.
        planted.push_back(text.size());
        // The short digit groups behind each number must neither be reported nor be joined to it.
        text += number + " or 12 34 ";
    }
    auto results = analyzer.analyze(text, "en", std::vector<std::string>{"PHONE_NUMBER"});
    // The counts must match before the loop, which uses an index into results for planted as well.
    ASSERT_EQ(results.size(), planted.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Comparing by index also requires the results to come in order of their start.
        EXPECT_EQ(results[i].start, planted[i]);
        EXPECT_EQ(text.substr(results[i].start, results[i].end - results[i].start), number);
    }
}

}  // namespace
