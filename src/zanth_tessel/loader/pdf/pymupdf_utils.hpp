#pragma once
// What the page-dictionary PDF loaders share: pictures placed as the page places them, image
// elements of picture blocks, the link of a text box, page pictures and page elements.
//
// Boxes are in the displayed page frame: points, origin at the top-left corner of the page as
// shown, y growing downward.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pdf/page_reader.hpp"
#include "formats/pdf/pixel_budget.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::loader::pymupdf_utils {

using pdf_loader_utils::bbox_to_coordinates;

// The metadata of the elements these loaders make: the base record's declared fields, then
// `keys` in order (null until set). Each record is a copy of the shape, so that its key list has
// its final size from the start (a document's many thousands of elements then carry no spare
// capacity) and set() only fills it.
class MetadataShape {
public:
    MetadataShape(const model::ElementMetadata& base, std::initializer_list<const char*> keys);
    model::ElementMetadata make() const { return shape_; }

private:
    model::ElementMetadata shape_;
};

// A placed picture is redrawn at no more than four times its own pixel count (at least 2^20
// pixels, at most kMaxPlacedPixels); a placement that asks for more, such as a sliver stretched
// along one side, is drawn at a resolution lowered to fit, so that redrawing a picture costs
// about what decoding it does. Upright, mirrored and quarter-turned placements, and those
// stretched up to four times their pixel aspect, stay within it.
inline constexpr double kMaxPlacedPixels = 178'956'970;
inline constexpr double kMinRedrawBound = 1 << 20;
inline constexpr double kRedrawBoundFactor = 4;
double redraw_bound(double width, double height);

// A text colour as "#rrggbb" ("#%06x").
std::string colour_text(std::uint32_t colour);

// The picture redrawn as the linear part (a, b, c, d) of `transform` places it, at the pixel
// density of its denser axis (lowered to the redraw bound), as PNG bytes. ValueError unless `transform` holds six numbers;
// the picture library's error for bytes that do not decode. A degenerate transform gives the
// picture untransformed (CMYK pictures as RGB).
// `context` (a reader's, optional) serves the PNG coding of plain pictures.
std::string fix_image_with_transform(std::string_view image_bytes, const std::vector<double>& transform,
                                     formats::pdf::Context* context = nullptr);

// The image element of a picture block (none for a block without bytes), its picture redrawn as
// placed (`redraw`) or its own bytes. A picture that cannot be redrawn keeps its own bytes, and
// so does an upright one that the redraw would give back at its own size (a stored JPEG stays
// JPEG; CMYK and JPEG 2000 pictures are redrawn).
std::optional<model::Element> extract_image_element(const formats::pdf::DictBlock& image_instance, int page_idx,
                                                    const model::ElementMetadata& element_metadata,
                                                    std::int64_t page_layout_width, std::int64_t page_layout_height,
                                                    bool redraw = true, formats::pdf::Context* context = nullptr);

// The first link whose area, shrunk by a tenth of its size on every side, overlaps `text_rect`
// with positive area; null when none does.
const formats::pdf::PageLink* find_related_link(const formats::pdf::Rect& text_rect,
                                                const std::vector<formats::pdf::PageLink>& links);

// The page drawn at `dpi`, PNG in Base64.
std::string convert_page_to_image_base64(formats::pdf::PageReader& reader, int page_idx, double dpi = 150);

// The element of a whole-page picture: `coordinates` [0, W, H, 0] of the page rectangle.
model::Element create_page_element(const std::string& page_image_base64, std::int64_t page_number,
                                   const formats::pdf::Rect& page_rect,
                                   const model::ElementMetadata& base_element_metadata,
                                   const std::string& structure = std::string(model::element::IMAGE));

// The keyword option `sort_elements` of the page-dictionary loaders, as a typed object: it gets
// each page's elements and returns them in the order to keep.
using SortElements = std::function<std::vector<model::Element>(std::vector<model::Element>)>;

// One page as the page-dictionary loaders walk it.
// The pictures of one file's pages that give no element may take a minute and a second per page
// of the file in all, so a long document of drawings keeps every picture while a file of pages
// crafted to draw slowly stops; the pages after that have none (one warning names the file).
inline constexpr double kFallbackPictureBaseSeconds = 60;
inline constexpr double kFallbackPictureSecondsPerPage = 1;

struct FallbackPictures {
    double limit = kFallbackPictureBaseSeconds;  // this file's, in seconds
    double seconds = 0;                          // spent so far
    bool warned = false;
};

struct DictPage {
    formats::pdf::PageReader& reader;
    int index;  // from 0
    const formats::pdf::TextDict& dict;
    std::vector<formats::pdf::PageLink> links;  // the link pool: links with an address, in order
    std::int64_t layout_width, layout_height;    // the page size, rounded halves to even
    formats::pdf::PixelBudget* budget = nullptr;  // the file's picture budget, this page's share
    zanth_tessel::logging::Logger* log = nullptr;            // the loader's, for pictures left undrawn
    FallbackPictures* fallback = nullptr;         // the file's pictures of pages without elements
};

// extract_image_element for a block of `page`: the picture is redrawn when the page's budget has
// room for its pixels (its own and the drawn ones), else it keeps its own bytes with a warning
// naming the file, page and place; one left undecoded when the page was read is skipped with a
// warning.
std::optional<model::Element> extract_page_image_element(DictPage& page, const formats::pdf::DictBlock& image_instance,
                                                         const model::ElementMetadata& element_metadata);
// The element of the picture of `page` drawn at `dpi` dots per inch; none, with a warning naming
// the file and page, when the page's pixel budget has no room for it or it cannot be drawn; none
// without a warning for a page that draws nothing (its picture would be white). With
// `page.fallback`, none once the file's pictures took its limit (one warning).
std::optional<model::Element> page_picture(DictPage& page, int dpi, const model::ElementMetadata& base);

using PageStep = std::function<std::vector<model::Element>(DictPage& page, const model::ElementMetadata& base)>;

// The document walk of the page-dictionary loaders: the extension guard, the base metadata,
// then for each page `step`, the page picture when it gives nothing and `fallback_to_image`,
// and `sort_elements`. Pictures share one budget of `budget` pixels (page and file). A damaged
// page keeps what was read (with a warning to the loader's logger); a page whose picture cannot
// be made (over the pixel bound or budget, or not drawable) has none, with a warning; a file
// with no readable page is a ValueError naming it.
std::vector<model::Element> load_dict_pages(const std::string& source, const Kwargs& kwargs, bool fallback_to_image,
                                            int page_dpi, const formats::pdf::PixelBudget& budget,
                                            const std::string& loader_name, const std::string& logger_name,
                                            const PageStep& step);

}  // namespace zanth_tessel::loader::pymupdf_utils
