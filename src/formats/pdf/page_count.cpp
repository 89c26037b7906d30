#include "formats/pdf/page_count.hpp"

#include "formats/pdf/context.hpp"
#include "support/errors.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

namespace {

pdf_document* open_stream(fz_context* ctx, fz_stream* stream) {
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) { doc = pdf_open_document_with_stream(ctx, stream); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

int page_count(fz_context* ctx, pdf_document* doc) {
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
    fz_catch(ctx) { count = -1; }
    return count;
}

fz_stream* memory_stream(fz_context* ctx, std::string_view bytes) {
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    fz_catch(ctx) { stream = nullptr; }
    return stream;
}

}  // namespace

int count_pages_in_memory(std::string_view bytes) {
    if (bytes.empty()) throw RuntimeError("cannot open empty document");
    Context context;
    fz_context* ctx = context.get();
    fz_stream* stream = memory_stream(ctx, bytes);
    if (stream == nullptr) throw RuntimeError("cannot open broken document");
    pdf_document* doc = open_stream(ctx, stream);
    fz_drop_stream(ctx, stream);  // the document keeps its own reference
    if (doc == nullptr) throw RuntimeError("cannot open broken document");
    const int count = page_count(ctx, doc);
    std::string failure = count < 0 ? context.caught_message() : std::string();
    pdf_drop_document(ctx, doc);
    if (count < 0) throw RuntimeError(failure.empty() ? "cannot count the pages of the document" : failure);
    return count;
}

}  // namespace zanth_tessel::formats::pdf
