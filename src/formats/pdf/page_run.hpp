#pragma once
// PageRun: the limits of one run of a page through MuPDF's interpreter, and what met them.
//
// While a PageRun is open on a Context, every run processor MuPDF makes on it (for the page, its
// annotations and Type 3 glyphs, whichever device draws them) counts the form XObjects it draws,
// and every inline picture is measured before MuPDF decodes it (mupdf_hooks.cpp):
// - a page draws at most kMaxFormDrawsPerPage forms, nested ones included: forms that draw one
//   another twice over forty levels ask for 2^40 draws without a cycle for MuPDF to find. The
//   forms past the budget are left out and the rest of the page is read;
// - an inline picture of more pixels than the run allows is not decoded and not drawn (a text
//   reading allows none: it needs no picture, and MuPDF would allocate what the picture claims);
// - an embedded font program that inflates to more than kMaxFontProgramBytes is not loaded:
//   MuPDF draws its text in a stand-in font (checked once per document, on any run).
// Runs nest (a page drawn while another is open on the same context): the inner one counts alone.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/pdf/context.hpp"

namespace zanth_tessel::formats::pdf {

inline constexpr int kMaxFormDrawsPerPage = 100'000;
inline constexpr std::int64_t kMaxFontProgramBytes = std::int64_t{64} << 20;

class PageRun {
public:
    // `max_inline_pixels`: the largest inline picture decoded (0: none).
    PageRun(Context& context, double max_inline_pixels);
    ~PageRun();
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

    // Called by the hooks. A form may be drawn (counted) or is over the budget.
    bool allow_form();
    bool allow_inline_picture(double pixels);
    void skip_inline_picture(fz_image* placeholder, int width, int height);
    bool is_skipped_picture(const fz_image* image) const { return image != nullptr && image == skipped_; }
    void note(std::string warning) { warnings_.push_back(std::move(warning)); }

    int form_draws() const { return form_draws_; }
    bool over_form_budget() const { return over_form_budget_; }
    // What the run met, each a sentence to follow "Page N of PDF file 'x' ": the form budget
    // spent, inline pictures left out (when the run wanted pictures), font programs not loaded.
    std::vector<std::string> take_warnings();

private:
    Context& context_;
    PageRun* outer_;
    double max_inline_pixels_;
    int form_draws_ = 0;
    bool over_form_budget_ = false;
    const fz_image* skipped_ = nullptr;
    int skipped_pictures_ = 0;
    std::string first_skipped_;
    std::vector<std::string> warnings_;
};

}  // namespace zanth_tessel::formats::pdf
