/*
 * Gives loaders their common steps: checking a source's extension, recording where an element came
 * from, trimming table grids and naming the source in errors. The validate_file_extension()
 * overloads all end in the one taking a span, which compares the result of file_extension(). The
 * functions keep no state between calls. rethrow_naming_source() works on the exception in flight,
 * so it may only be called while one is being handled.
 */
#include "zanth_tessel/loader/loader_utils.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <typeinfo>

#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "zanth_tessel/loader/exception/unsupported_file_extension_error.hpp"

namespace zanth_tessel::loader {
namespace {

// stat() follows links; a path with a NUL cannot name a file, and a failing probe means "no file".
bool names_regular_file(const std::string& path) {
    // The NUL test is needed because c_str() would end at it: stat() would then probe the shorter
    // name in front of the NUL.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_blank(const std::string& cell) { return text::strip(cell).empty(); }

// Throws a copy of `error` with `context` before its message when it is exactly of kind E (or
// that kind with its system fields, which go with it).
template <class E>
void rethrow_as(const Exception& error, const std::string& context) {
    // The exact type is compared because throwing E for a class derived from it would cut the
    // error down to E. When neither test matches, the function returns and the caller tries the
    // next kind.
    if (typeid(error) == typeid(E)) throw E(context + error.message());
    if (typeid(error) == typeid(SystemFailure<E>)) {
        // The typeid test above has proved the type, so the static_cast holds. Error number and
        // file name are copied over to keep them available to handlers.
        const auto& failure = static_cast<const SystemFailure<E>&>(error);
        throw SystemFailure<E>(context + error.message(), failure.error_number(), failure.filename());
    }
}

}  // namespace

model::ElementMetadata create_base_element_metadata(const std::string& source,
                                                    const std::string& source_type) {
    std::string recorded = source;
    if (names_regular_file(source)) {
        auto slash = source.rfind('/');
        if (slash != std::string::npos) recorded = source.substr(slash + 1);
    }
    return model::ElementMetadata(std::move(recorded), source_type, time::local_now());
}

std::string metadata_source(const std::string& source, const Kwargs& kwargs) {
    const Value* original = kwargs.find("original_source");
    // Null and, below, the empty string both count as "not given" and fall back to `source`.
    if (original == nullptr || original->is_null()) return source;
    if (original->is_string()) {
        const auto& text = original->get_ref<const std::string&>();
        return text.empty() ? source : text;
    }
    // Let the record say what is wrong, as it would for any other non-string source.
    Value fields = {{"source", *original}, {"source_type", ""}, {"loaded_datetime", ""}};
    // Called for its validation error alone; the built record is dropped. The two empty strings
    // merely fill the other fields.
    model::ElementMetadata::from_dict(fields);
    return source;
}

std::string file_extension(std::string_view source) {
    // Only the last dot counts: "a.tar.gz" gives "gz", and "report." gives an empty extension.
    auto dot = source.rfind('.');
    return std::string(dot == std::string_view::npos ? source : source.substr(dot + 1));
}

void validate_file_extension(std::string_view source, std::span<const std::string_view> expected_extensions,
                             std::string_view loader_name) {
    // Kept as written for the error, while the comparison uses upper case on both sides:
    // "scan.Pdf" passes for "pdf", and a refusal would report "Pdf".
    std::string extension = file_extension(source);
    std::string wanted = text::upper(extension);
    bool accepted = std::any_of(expected_extensions.begin(), expected_extensions.end(),
                                [&](std::string_view expected) { return text::upper(expected) == wanted; });
    if (!accepted) throw UnsupportedFileExtensionError(extension, loader_name);
}

void validate_file_extension(std::string_view source, const std::vector<std::string>& expected_extensions,
                             std::string_view loader_name) {
    // The views borrow the caller's strings and are used only during the call below, so nothing
    // outlives its text.
    std::vector<std::string_view> views(expected_extensions.begin(), expected_extensions.end());
    validate_file_extension(source, std::span<const std::string_view>(views), loader_name);
}

void validate_file_extension(std::string_view source, std::string_view expected_extension,
                             std::string_view loader_name) {
    // A span of one over the by-value parameter, which lives until this call returns.
    validate_file_extension(source, std::span<const std::string_view>(&expected_extension, 1), loader_name);
}

std::vector<std::vector<std::string>> trim_table_empty_cells(const std::vector<std::vector<std::string>>& table) {
    std::vector<std::vector<std::string>> trimmed;
    std::size_t max_column = 0;
    for (const auto& row : table) {
        // Counts back from the right end, so a blank cell between filled ones stays.
        std::size_t keep = row.size();
        while (keep > 0 && is_blank(row[keep - 1])) --keep;
        if (keep == 0) continue;
        trimmed.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keep));
        max_column = std::max(max_column, keep);
    }
    // A second pass, because the widest row is known only after all have been cut. No row is
    // longer than `max_column`, so this only pads: rows [a, "", b, ""], [""] and [c] become [a,
    // "", b] and [c, "", ""].
    for (auto& row : trimmed) row.resize(max_column);
    return trimmed;
}

[[noreturn]] void rethrow_naming_source(const std::string& source) {
    try {
        // Rethrows to get at the current exception by type. One not derived from Exception leaves
        // the function right here, and with no exception being handled this would call
        // std::terminate.
        throw;
    } catch (const Exception& error) {
        // Keeps the prefix from being added twice when an inner call has already named the source.
        if (source.empty() || error.message().find(source) != std::string::npos) throw;
        std::string message = source + ": ";
        // These two are matched with dynamic_cast, so classes derived from them are taken as well,
        // unlike in the exact tests that follow.
        if (const auto* json = dynamic_cast<const JSONDecodeFailure*>(&error)) throw_in_context(*json, message);
        if (const auto* decode = dynamic_cast<const UnicodeDecodeFailure*>(&error)) throw_in_context(*decode, message);
        // Each call returns unless the type matches exactly, so the order of these lines does not
        // matter. A kind missing from the list reaches the last throw and keeps its message
        // unchanged.
        rethrow_as<ValueError>(error, message);
        rethrow_as<JSONDecodeError>(error, message);
        rethrow_as<UnicodeDecodeError>(error, message);
        rethrow_as<ValidationError>(error, message);
        rethrow_as<TypeError>(error, message);
        rethrow_as<KeyError>(error, message);
        rethrow_as<IndexError>(error, message);
        rethrow_as<LookupError>(error, message);
        rethrow_as<AttributeError>(error, message);
        rethrow_as<RuntimeError>(error, message);
        rethrow_as<OSError>(error, message);
        rethrow_as<FileNotFoundError>(error, message);
        rethrow_as<PermissionError>(error, message);
        rethrow_as<IsADirectoryError>(error, message);
        throw;
    }
}

}  // namespace zanth_tessel::loader
