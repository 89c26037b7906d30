#pragma once
// Page count of a PDF read from an open descriptor, opened as MuPDF opens a stream of type "pdf"
// (damaged cross-reference tables are repaired; an encrypted file is counted without its
// password).
namespace zanth_tessel::formats::pdf {

// MuPDF reads the file through `fd` with pread, block by block and only where it seeks (the
// trailer, the cross-reference table, the page tree): the file is never held whole in memory,
// and the descriptor's own position is left as it was. RuntimeError "cannot open empty document"
// for an empty file, "cannot open broken document" when MuPDF cannot open the data, and MuPDF's
// own message when it cannot count the pages or a read fails.
int count_pages(int fd);

}  // namespace zanth_tessel::formats::pdf
