#pragma once
// What one parsed page may spend on work that grows far beyond its size: cell text copied into
// every slot a spanning cell covers, and inline SVG rendering. The budget belongs to the page's
// HtmlDocument and is reached from any of its nodes (Node::budget()). It also holds the page's
// name for messages: the file or address the caller gave, else the page's own URL. Like its
// document, a budget is used by one thread at a time.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "formats/frame/render_budget.hpp"

namespace zanth_tessel::html {

class SvgRenderProcess;

class PageBudget {
public:
    // Table text of a page: cell text as laid out on the grids plus the rendered tables; the
    // document bound of every table producer.
    static constexpr std::size_t kMaxTableTextBytes = frame::RenderBudget::kMaxDocumentCharacters;
    // Inline SVG of a page: pictures rendered, work pixels (canvas pixels times one plus the
    // passes of filter work, plus the pixels of embedded pictures; see svg_to_png), and rendering
    // time. A picture is only started while all three are left, and one that is still drawing
    // when the time is over is stopped.
    static constexpr int kMaxSvgCount = 256;
    static constexpr long long kMaxSvgWorkPixels = 64LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds kMaxSvgTime{20'000};
    // The longest one picture of the page may draw when the loaders render it.
    static constexpr std::chrono::milliseconds kMaxSvgPictureTime{10'000};

    // `svg_time` replaces kMaxSvgTime as the page's rendering time (a test that counts tries
    // gives its page more than a slow machine can spend).
    explicit PageBudget(std::string name, std::chrono::milliseconds svg_time = kMaxSvgTime);
    ~PageBudget();
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    const std::string& name() const { return name_; }

    // Adds `bytes` of table text; false once the page's total is over kMaxTableTextBytes.
    bool charge_table_text(std::size_t bytes);
    // The text of a finished table that lies in a cell of the table `enclosing` (an element of
    // this page), which will hold it as cell text: counted once, here, not again there.
    void add_nested_table_text(const void* enclosing, std::size_t bytes) { nested_table_text_[enclosing] += bytes; }
    // The nested text credited to `table`, taken (0 for none).
    std::size_t take_nested_table_text(const void* table);

    // A table of the page over one of its bounds is left out alone: the loader notes it here
    // (the error's message) and goes on; one whose page is left with nothing else to show fails.
    void note_left_out_table(std::string message);
    std::size_t left_out_tables() const { return left_out_tables_; }
    // The message of the first table left out ("" for none).
    const std::string& first_left_out_table() const { return first_left_out_table_; }

    // Throws ValueError naming the page when the page has no SVG budget left for a picture of
    // `work_pixels`; otherwise counts the picture and its pixels.
    void start_svg(long long work_pixels);
    // Adds the time one picture took to render.
    void add_svg_time(std::chrono::steady_clock::duration spent) { svg_time_ += spent; }
    // The rendering time left, and the refusal once it is spent.
    std::chrono::steady_clock::duration svg_time_left() const { return svg_time_budget_ - svg_time_; }
    std::string svg_time_spent_message() const;
    // The time one picture of the page may draw for.
    std::chrono::milliseconds svg_picture_time() const { return svg_picture_time_; }
    // Replaces the page's rendering time and a picture's, for a page its caller parsed (a test
    // that counts pictures or tries gives its page more than a slow machine can spend).
    void set_svg_times(std::chrono::milliseconds page, std::chrono::milliseconds picture);
    // The page's SVG drawing program, kept from one picture to the next (svg_to_png).
    std::unique_ptr<SvgRenderProcess>& svg_process() { return svg_process_; }

private:
    std::string over_budget(const std::string& what) const;

    std::string name_;
    std::size_t table_text_bytes_ = 0;
    std::unordered_map<const void*, std::size_t> nested_table_text_;
    std::size_t left_out_tables_ = 0;
    std::string first_left_out_table_;
    int svg_count_ = 0;
    long long svg_work_pixels_ = 0;
    std::chrono::milliseconds svg_time_budget_;
    std::chrono::milliseconds svg_picture_time_ = kMaxSvgPictureTime;
    std::chrono::steady_clock::duration svg_time_{};
    std::unique_ptr<SvgRenderProcess> svg_process_;
};

}  // namespace zanth_tessel::html
