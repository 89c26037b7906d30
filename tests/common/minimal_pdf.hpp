#pragma once
// Small uncompressed PDFs built from content streams the test chooses, so that a test can damage
// exactly one page. Every page is US Letter with /F1 (Helvetica) in its resources; the
// cross-reference table is exact.
#include <string>
#include <vector>

namespace zt_test {

// A PDF of `objects` (object i + 1 is objects[i]; object 1 is the catalog) with an exact
// cross-reference table.
inline std::string pdf_from_objects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string minimal_pdf(const std::vector<std::string>& page_contents) {
    std::vector<std::string> objects;
    std::string kids;
    for (size_t i = 0; i < page_contents.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_contents.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < page_contents.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(page_contents[i].size()) + " >>\nstream\n" + page_contents[i] +
                          "\nendstream");
    }
    return pdf_from_objects(objects);
}

// Pages that each write one text, under a page tree whose root claims `claimed_count` pages
// (the number of texts when negative); `more_kids` is appended to its /Kids as written (for
// example "2 0 R", the root itself).
inline std::string page_tree_pdf(const std::vector<std::string>& texts, long long claimed_count = -1,
                                 const std::string& more_kids = "") {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const std::string& text : texts) {
        const std::string content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const long long count = claimed_count < 0 ? static_cast<long long>(texts.size()) : claimed_count;
    objects[1] = "<< /Type /Pages /Kids [" + kids + more_kids + "] /Count " + std::to_string(count) + " >>";
    return pdf_from_objects(objects);
}

// A content stream that writes `text` in Helvetica 12 at (x, y).
inline std::string text_at(double x, double y, const std::string& text) {
    return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

// A stream object: `dictionary` (without its << >>) with /Length set, then `data`.
inline std::string pdf_stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page that writes "Hello" and draws form 1; form k draws form k + 1 twice, and the last of
// `levels` forms writes "x": 2^levels - 1 form draws, 2^(levels - 1) letters, no cycle.
inline std::string nested_forms_pdf(int levels) {
    const std::string content = text_at(72, 720, "Hello") + "/N Do\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        "/XObject << /N 6 0 R >> >> /Contents 5 0 R >>",
        pdf_stream("", content)};
    for (int k = 0; k < levels; ++k) {
        const bool last = k + 1 == levels;
        const std::string resources =
            last ? "<< /Font << /F1 3 0 R >> >>" : "<< /XObject << /N " + std::to_string(7 + k) + " 0 R >> >>";
        objects.push_back(pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources,
                                     last ? text_at(72, 600, "x") : "/N Do /N Do"));
    }
    return pdf_from_objects(objects);
}

}  // namespace zt_test
