/*
 * Has Adobe PDF Services extract a PDF and turns the returned ZIP archive into one object keyed by
 * entry name. load() checks the extension, _extract_pdf_with_adobe_pdf_extract() does the remote
 * work and _result_stream_to_dict() unpacks the result. JSON entries become parsed values, CSV
 * entries lists of rows and PNG entries Base64 text. json_encoding() chooses how the bytes of a
 * JSON entry are decoded.
 */
#include "zanth_tessel/loader/pdf/adobe_pdf_extract_loader.hpp"

#include "formats/frame/csv_reader.hpp"
#include "formats/ooxml/zip_archive.hpp"
#include "formats/text/text_decoding.hpp"
#include "support/digest.hpp"
#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// The encoding a JSON document's first bytes show: a byte-order mark, else the pattern of zero
// bytes that UTF-16 and UTF-32 text of an ASCII start has, else UTF-8.
const char* json_encoding(std::string_view b) {
    // substr() clamps to the length, so input shorter than the prefix compares unequal instead of
    // being read past its end.
    auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    // UTF-32 has to be tested before UTF-16, because its little-endian mark FF FE 00 00 begins
    // with the UTF-16 mark FF FE. The sv literals keep the zero bytes, at which a plain C string
    // would end.
    if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv)) return "utf-32";
    if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) return "utf-16";
    if (starts("\xEF\xBB\xBF"sv)) return "utf-8-sig";
    if (b.size() >= 4) {
        // JSON starts with an ASCII character, so the zeros show width and byte order. 00 7B 00 22
        // is UTF-16 and 00 00 00 7B is UTF-32, both big-endian; 7B 00 22 00 and 7B 00 00 00 are
        // their little-endian forms.
        if (b[0] == 0) return b[1] != 0 ? "utf-16-be" : "utf_32be";
        if (b[1] == 0) return b[2] != 0 || b[3] != 0 ? "utf-16-le" : "utf_32le";
    } else if (b.size() == 2) {
        // Two bytes can hold a single UTF-16 character, such as the digit in 00 31. Empty input
        // and lengths of one or three fall through to UTF-8.
        if (b[0] == 0) return "utf-16-be";
        if (b[1] == 0) return "utf-16-le";
    }
    return "utf-8";
}

bool ends_with(const std::string& name, std::string_view suffix) {
    // The size test keeps the subtraction from wrapping around for names shorter than the suffix.
    // Case matters: "A.JSON" does not end with ".json".
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

AdobePDFExtractLoader::AdobePDFExtractLoader(std::string client_id, std::string client_secret,
                                             adobe_pdf_services::ClientConfig config)
    : credentials_(std::move(client_id), std::move(client_secret)), config_(std::move(config)) {}

// Only the base URL is reported; the client id and secret are left out.
Value AdobePDFExtractLoader::settings() const { return {{"base_url", config_.base_url}}; }

Value AdobePDFExtractLoader::load(const std::string& source, const Value&, const Kwargs&) {
    validate_file_extension(source, std::string_view("PDF"), "Adobe PDF Extract Loader");
    adobe_pdf_services::StreamAsset result = _extract_pdf_with_adobe_pdf_extract(source);
    return _result_stream_to_dict(result.get_input_stream(), source + ": extract result");
}

adobe_pdf_services::StreamAsset AdobePDFExtractLoader::_extract_pdf_with_adobe_pdf_extract(const std::string& source) {
    adobe_pdf_services::PDFServices pdf_services(credentials_, config_);
    // Each step needs the result of the one before: the uploaded asset goes into the job,
    // submitting the job gives a location, and the location leads to the result whose resource is
    // fetched.
    adobe_pdf_services::Asset input = pdf_services.upload(fs::read_file(source), adobe_pdf_services::PDF);
    adobe_pdf_services::ExtractPDFJob job{input, adobe_pdf_services::ExtractPDFParams{}};
    std::string location = pdf_services.submit(job);
    adobe_pdf_services::JobResponse response = pdf_services.get_job_result(location);
    return pdf_services.get_content(response.get_result().get_resource());
}

Value AdobePDFExtractLoader::_result_stream_to_dict(const std::string& result_stream, const std::string& label) {
    // Starts as an object, so an archive without matching entries gives an empty object and not
    // null. If a name occurs twice, the later entry replaces the earlier one.
    Value result = Value::object();
    ooxml::ZipArchive archive(result_stream, label);
    const auto& names = archive.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string where = label + ": " + name;
        try {
            // Entries with any other ending are skipped without being read.
            if (ends_with(name, ".json")) {
                std::string bytes = archive.read(i);
                result[name] = json::loads(text::decode_text(bytes, json_encoding(bytes)));
            } else if (ends_with(name, ".csv")) {
                std::string bytes = archive.read(i);
                // The pair CR LF must be replaced before the lone CR; the other way round, each CR
                // LF would turn into two line feeds.
                Value rows = Value::array();
                // Read as text with universal newlines: CR LF and a lone CR are each one LF.
                std::string text = text::replace(text::replace(text::decode_text(bytes, "utf-8"), "\r\n", "\n"), "\r", "\n");
                for (auto& row : frame::read_csv_rows(text)) rows.push_back(Value(row));
                result[name] = std::move(rows);
            } else if (ends_with(name, ".png")) {
                result[name] = digest::base64_encode(archive.read(i));
            }
        } catch (const JSONDecodeError& e) {
            // Adds the entry to the message, as in "a.pdf: extract result: data.json: ", since one
            // archive can hold many. Other kinds of error pass through as they are.
            throw_in_context(e, where + ": ");
        } catch (const UnicodeDecodeError& e) {
            throw_in_context(e, where + ": ");
        }
    }
    return result;
}

}  // namespace zanth_tessel::loader
