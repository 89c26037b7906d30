#include "zanth_tessel/loader/csv/pandas_loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "formats/frame/csv_reader.hpp"
#include "formats/frame/markdown.hpp"
#include "formats/frame/sniffer.hpp"
#include "formats/text/text_decoding.hpp"
#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {
namespace {

constexpr std::size_t kSampleCharacters = 4096;
// Enough bytes for 4096 characters in any encoding (at most four bytes each, plus a mark).
constexpr std::size_t kSampleBytes = kSampleCharacters * 4 + 4;

std::string read_prefix(const std::string& path, std::size_t limit) {
    fs::require_regular_file(path);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw_os_error(errno, path);
    std::string out(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        ssize_t n = ::read(fd.get(), out.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_os_error(errno, path);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// The first `count` characters, line ends read as LF (the sample is read in text mode).
std::string sample_of(const std::string& text, std::size_t count) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < count; ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        if (!text::is_continuation_byte(c)) ++chars;
        if (chars > count) break;
        out.push_back(c);
    }
    return out;
}

std::optional<std::size_t> header_option(const Kwargs& kwargs) {
    Value header = kwargs.get("header");
    if (header.is_null()) return std::nullopt;
    if (header.is_boolean()) throw TypeError("Passing a bool to header is invalid. Use header=None for no header or "
                                             "header=int or list-like of ints to specify the row(s) making up the "
                                             "column names");
    if (!header.is_number_integer()) throw ValueError("header must be integer or list of integers");
    if (header.get<std::int64_t>() < 0)
        throw ValueError("Passing negative integer to header is invalid. For no header, use header=None instead");
    return header.get<std::size_t>();
}

}  // namespace

std::shared_ptr<zanth_tessel::logging::Logger> PandasLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

namespace {

// A file that is not text in the encoding asked for: the decoder's message, then which encoding
// was tried and how to name the file's own.
[[noreturn]] void throw_not_in_encoding(const UnicodeDecodeError& e, const std::string& encoding) {
    const std::string hint = ": the file is not " + encoding +
                             " text; give its encoding with the keyword \"encoding\" (for example \"latin-1\")";
    if (const auto* failure = dynamic_cast<const UnicodeDecodeFailure*>(&e)) {
        // The hint goes with the reason, so that the message made from the fields carries it.
        UnicodeDecodeFailure::Range hinted = failure->range();
        hinted.reason += hint;
        throw UnicodeDecodeFailure(std::move(hinted));
    }
    throw UnicodeDecodeError(e.message() + hint);
}

}  // namespace

std::string PandasLoader::detect_separator(const std::string& source, const std::string& encoding) const {
    auto log = logger();
    std::string extension = text::lower(file_extension(source));
    if (extension == "tsv") {
        log->debug("Detected TSV file extension, using tab separator.");
        return "\t";
    }
    if (extension == "psv") {
        log->debug("Detected PSV file extension, using pipe separator.");
        return "|";
    }
    if (extension == "ssv") {
        log->debug("Detected SSV file extension, using space separator.");
        return " ";
    }
    try {
        std::string sample = sample_of(text::decode_text(read_prefix(source, kSampleBytes), encoding, false),
                                       kSampleCharacters);
        auto delimiter = frame::sniff_delimiter(sample, "\t|,;");
        if (!delimiter) throw ValueError("Could not determine delimiter");
        log->debug("separator: %s", std::string(1, *delimiter));
        return std::string(1, *delimiter);
    } catch (const UnicodeDecodeError& e) {
        // No separator to guess on text that cannot be read: the one error says why.
        throw_not_in_encoding(e, encoding);
    } catch (const std::exception& e) {
        log->warning("Could not detect separator automatically: %s. Using default comma separator.", e.what());
        return ",";
    }
}

namespace {

// The file read: its base metadata and its cells.
struct Table {
    model::ElementMetadata metadata;
    frame::Frame frame;
    bool header;  // the first row labels the columns
};

// Runs `step`, logging what fails as the loader's error.
template <class Step>
auto logged(zanth_tessel::logging::Logger& log, const Step& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        log.error("Error loading delimited text file: %s", e.what());
        throw;
    }
}

Table read_table(const PandasLoader& loader, const std::string& source, const Kwargs& kwargs,
                 zanth_tessel::logging::Logger& log) {
    model::ElementMetadata metadata =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::CSV));
    Value encoding_option = kwargs.get("encoding");
    std::string encoding = encoding_option.is_string() ? encoding_option.get<std::string>() : "utf-8";
    frame::CsvOptions options;
    options.header = header_option(kwargs);
    Value sep = kwargs.get("sep");
    return logged(log, [&]() -> Table {
        // A PDF or a zip package (a workbook) under a delimited-text name would read as rows of
        // its syntax, or fail as text that is not in the encoding.
        std::string prefix = read_prefix(source, 5);
        if (prefix == "%PDF-") throw ValueError("File is a PDF document, not delimited text.");
        if (prefix.rfind("PK\x03\x04", 0) == 0)
            throw ValueError("File is a zip package (a workbook or another office document), not delimited text.");
        if (sep.is_null()) options.sep = loader.detect_separator(source, encoding);
        else if (sep.is_string()) options.sep = sep.get<std::string>();
        else throw TypeError("\"delimiter\" must be a string");
        std::string decoded;
        try {
            decoded = text::decode_owned_text(fs::read_file(source), encoding);
        } catch (const UnicodeDecodeError& e) {
            throw_not_in_encoding(e, encoding);
        }
        frame::Frame table = frame::read_csv(std::move(decoded), options);
        return {std::move(metadata), std::move(table), options.header.has_value()};
    });
}

// The file is one table: too large to render, the file fails.
std::string markdown_of(const frame::Frame& table, const std::string& source) {
    frame::RenderBudget budget(source);
    return frame::to_markdown(table, {.index = true, .budget = &budget});
}

}  // namespace

Value PandasLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, std::span<const std::string_view>(pandas_loader::CSV_VARIANTS), "Pandas Loader");
    try {
        auto log = logger();
        Table table = read_table(*this, source, kwargs, *log);
        std::string markdown = logged(*log, [&] { return markdown_of(table.frame, source); });
        // Cells a short row lacks are empty texts, never null: every cell stays a string.
        Value raw_table = std::move(table.frame).take_values(table.header, "");
        // The element's dictionary form, built in place: the table is large, and an Element would
        // copy the text and the cells into its dictionary once more.
        Value element = Value::object();
        element["text"] = std::move(markdown);
        element["structure"] = model::element::TABLE;
        element["metadata"] = table.metadata.to_dict();
        element["metadata"]["raw_table"] = std::move(raw_table);
        Value elements = Value::array();
        elements.push_back(std::move(element));
        return elements;
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
}

std::vector<model::Element> PandasLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    validate_file_extension(source, std::span<const std::string_view>(pandas_loader::CSV_VARIANTS), "Pandas Loader");
    try {
        auto log = logger();
        Table table = read_table(*this, source, kwargs, *log);
        // The cells as one packed grid, not a Value each: the same rows of strings to every reader.
        // Where every cell is a text the grid renders as the frame does, so the frame goes first
        // and the table is held once while its Markdown is made.
        std::string markdown;
        Value raw_table;
        if (table.frame.all_text()) {
            raw_table = std::move(table.frame).take_packed_texts(table.header);
            markdown = logged(*log, [&] {
                frame::RenderBudget budget(source);
                return frame::grid_to_markdown(raw_table, table.header, {.index = true, .budget = &budget});
            });
        } else {
            markdown = logged(*log, [&] { return markdown_of(table.frame, source); });
            raw_table = std::move(table.frame).take_packed_texts(table.header);
        }
        table.metadata.set("raw_table", std::move(raw_table));
        std::vector<model::Element> elements;
        elements.emplace_back(std::move(markdown), std::move(table.metadata), std::string(model::element::TABLE));
        return elements;
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
}

}  // namespace zanth_tessel::loader
