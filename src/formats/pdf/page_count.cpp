/*
 * Counts a PDF's pages through a MuPDF stream whose callbacks read an open descriptor.
 * `count_pages` measures the file, wraps the descriptor in a stream, opens a document on it and
 * asks for the count; MuPDF then calls `next_block` and `seek_to` as it needs data. The helpers
 * turn MuPDF's errors into null or -1 inside their own `fz_try` blocks, so C++ exceptions are
 * thrown only outside them.
 */
#include "formats/pdf/page_count.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/pdf/context.hpp"
#include "support/errors.hpp"

extern "C" {
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

namespace {

// The state of a MuPDF stream reading a descriptor with pread. It lives on the caller's stack
// and outlives the stream: the document holding the stream is dropped before it goes.
struct DescriptorSource {
    int fd = -1;
    // Used only to resolve seeks relative to the end.
    std::int64_t size = 0;
    std::int64_t offset = 0;  // of the next block to read
    unsigned char block[64 * 1024];
};

// Refills the block and returns its first byte, already consumed, or EOF. An offset past the end
// of the file also gives EOF, since pread returns 0 there.
int next_block(fz_context* ctx, fz_stream* stream, std::size_t) {
    auto* source = static_cast<DescriptorSource*>(stream->state);
    ssize_t n = -1;
    do {
        n = ::pread(source->fd, source->block, sizeof source->block, static_cast<off_t>(source->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the document: %s", std::strerror(errno));
    if (n == 0) return EOF;
    stream->rp = source->block;
    stream->wp = source->block + n;
    source->offset += n;
    // `pos` is the file offset matching `wp`, the end of the buffered bytes, not the next byte to
    // be read.
    stream->pos = source->offset;
    return *stream->rp++;
}

void seek_to(fz_context* ctx, fz_stream* stream, std::int64_t offset, int whence) {
    auto* source = static_cast<DescriptorSource*>(stream->state);
    std::int64_t target = offset;
    // Unread bytes are subtracted: with 65536 bytes loaded and 100 consumed, 65536 - 65436 gives
    // 100 as the current position.
    if (whence == SEEK_CUR) target += stream->pos - (stream->wp - stream->rp);
    else if (whence == SEEK_END) target += source->size;
    if (target < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek to a negative offset");
    source->offset = target;
    stream->pos = target;
    // Empties the buffer, so the next read calls `next_block` at the new offset instead of
    // returning stale bytes.
    stream->rp = stream->wp = source->block;
}

// The drop callback frees nothing, because the state is on the stack of `count_pages`.
void keep_state(fz_context*, void*) {}

fz_stream* descriptor_stream(fz_context* ctx, DescriptorSource* source) {
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
        stream = fz_new_stream(ctx, source, next_block, keep_state);
        stream->seek = seek_to;
    }
    fz_catch(ctx) { stream = nullptr; }
    return stream;
}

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

}  // namespace

int count_pages(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw OSError(std::string("cannot measure the document: ") + std::strerror(errno));
    if (st.st_size == 0) throw RuntimeError("cannot open empty document");
    DescriptorSource source;
    source.fd = fd;
    source.size = st.st_size;
    Context context;
    fz_context* ctx = context.get();
    fz_stream* stream = descriptor_stream(ctx, &source);
    if (stream == nullptr) throw RuntimeError("cannot open broken document");
    pdf_document* doc = open_stream(ctx, stream);
    fz_drop_stream(ctx, stream);  // the document keeps its own reference
    if (doc == nullptr) throw RuntimeError("cannot open broken document");
    int count = page_count(ctx, doc);
    if (count == 0) count = page_count(ctx, doc);  // see Document: a damaged object stream's first look-up
    // The message is copied before the document is dropped, while the failed count is still the
    // last error caught.
    std::string failure = count < 0 ? context.caught_message() : std::string();
    pdf_drop_document(ctx, doc);
    if (count < 0) throw RuntimeError(failure.empty() ? "cannot count the pages of the document" : failure);
    return count;
}

}  // namespace zanth_tessel::formats::pdf
