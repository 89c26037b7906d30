#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "formats/frame/markdown.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/math.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::loader::pdf_loader_utils {

using model::Element;

namespace {

double at(const Value& list, size_t i) {
    if (!list.is_array() || list.size() <= i) throw IndexError("list index out of range");
    const Value& v = list[i];
    if (!v.is_number()) throw TypeError("coordinates must be numbers");
    return v.get<double>();
}

Value coordinates_of(const Element& element) {
    const Value* c = element.metadata.find("coordinates");
    return c != nullptr && !c->is_null() ? *c : Value::array();
}

Value page_of(const Element& element, Value fallback) {
    const Value* p = element.metadata.find("page_number");
    return p != nullptr ? *p : fallback;
}

bool same_page(const Value& a, const Value& b) { return py::equal(a, b); }

bool is_text(const Element& element) { return element.structure == model::element::UNCATEGORIZED_TEXT; }

// Coordinates [left, right, bottom, top] read as numbers (IndexError, TypeError as `at` gives).
struct Box {
    double left, right, bottom, top;
};

Box box_of(const Value& coordinates) {
    return {at(coordinates, 0), at(coordinates, 1), at(coordinates, 2), at(coordinates, 3)};
}

// The share of `o`'s area inside `b`; a box without width or height counts by its line or point.
double intersection_over_object(const Box& o, const Box& b) {
    const double w = o.right - o.left;
    const double h = o.bottom - o.top;
    const double left = std::max(o.left, b.left), right = std::min(o.right, b.right);
    const double bottom = std::min(o.bottom, b.bottom), top = std::max(o.top, b.top);
    if (w == 0 && h == 0) return (b.left <= o.left && o.left <= b.right && b.top <= o.top && o.top <= b.bottom) ? 1.0 : 0.0;
    if (w == 0) return (b.left <= o.left && o.left <= b.right) ? std::max(0.0, bottom - top) / h : 0.0;
    if (h == 0) return (b.top <= o.top && o.top <= b.bottom) ? std::max(0.0, right - left) / w : 0.0;
    return std::max(0.0, right - left) * std::max(0.0, bottom - top) / (w * h);
}

// Elements' boxes, each read once when a comparison first needs it: an element that is never
// compared may hold anything, and a bad one fails its comparisons as reading it would.
class BoxCache {
public:
    explicit BoxCache(const std::vector<Element>& elements) : elements_(elements), boxes_(elements.size()) {}
    const Box& operator[](size_t i) {
        if (!boxes_[i]) boxes_[i] = box_of(coordinates_of(elements_[i]));
        return *boxes_[i];
    }

private:
    const std::vector<Element>& elements_;
    std::vector<std::optional<Box>> boxes_;
};

// A page number's bucket: values that compare equal (1 and 1.0 among them) share one, so only
// the few candidates in it are compared with py::equal.
struct PageKey {
    int kind;  // 0 null, 1 number or boolean, 2 string, 3 anything else (and NaN)
    double number = 0;
    std::string text;
    bool operator<(const PageKey& o) const {
        if (kind != o.kind) return kind < o.kind;
        if (number != o.number) return number < o.number;
        return text < o.text;
    }
};

PageKey page_key(const Value& page) {
    if (page.is_null()) return {0, 0, {}};
    if (page.is_boolean()) return {1, page.get<bool>() ? 1.0 : 0.0, {}};
    if (page.is_number()) {
        const double n = page.get<double>();
        return n == n ? PageKey{1, n, {}} : PageKey{3, 0, {}};
    }
    if (page.is_string()) return {2, 0, page.get<std::string>()};
    return {3, 0, {}};
}

// Groups of indexes by page, in first-seen order within a bucket, as a linear search by
// py::equal would form them.
class PageIndex {
public:
    using Group = std::pair<Value, std::vector<size_t>>;
    void add(const Value& page, size_t index) {
        auto& groups = buckets_[page_key(page)];
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return py::equal(g.first, page); });
        if (it == groups.end()) groups.emplace_back(page, std::vector<size_t>{index});
        else it->second.push_back(index);
    }
    // The indexes whose page equals `page` (grouped under the first equal page seen), or none.
    const std::vector<size_t>* find(const Value& page) const {
        auto bucket = buckets_.find(page_key(page));
        if (bucket == buckets_.end()) return nullptr;
        for (const Group& g : bucket->second)
            if (py::equal(g.first, page)) return &g.second;
        return nullptr;
    }

private:
    std::map<PageKey, std::vector<Group>> buckets_;
};


// A tally of values with weights that keeps the order in which values entered it.
class Tally {
public:
    void add(const Value& value, std::int64_t weight) {
        for (auto& [v, w] : entries_)
            if (py::equal(v, value)) {
                w += weight;
                return;
            }
        entries_.emplace_back(value, weight);
    }
    bool empty() const { return entries_.empty(); }
    const Value& most_common() const {
        const auto* best = &entries_.front();
        for (const auto& entry : entries_)
            if (entry.second > best->second) best = &entry;
        return best->first;
    }

private:
    std::vector<std::pair<Value, std::int64_t>> entries_;
};

// Reading-order position of an element on its page: (top, left), or none without coordinates.
bool reading_key(const Element& element, std::pair<double, double>& key) {
    const Value c = coordinates_of(element);
    if (!c.is_array() || c.size() < 4 || !c[0].is_number() || !c[3].is_number()) return false;
    key = {c[3].get<double>(), c[0].get<double>()};
    return true;
}

bool page_before(const Value& a, const Value& b) {
    return a.is_number() && b.is_number() && a.get<double>() < b.get<double>();
}

// Where a table that replaced no text goes: before the first element of its page that starts
// below (or level with and right of) it, else after its page's last element, else before the
// first element of a later page, else at the end.
size_t insertion_index(const std::vector<Element>& merged, const Element& table) {
    const Value page = page_of(table, 0);
    std::pair<double, double> key;
    const bool has_key = reading_key(table, key);
    std::optional<size_t> after_page;
    for (size_t i = 0; i < merged.size(); ++i) {
        const Value other_page = page_of(merged[i], nullptr);
        if (same_page(other_page, page)) {
            std::pair<double, double> other;
            if (has_key && reading_key(merged[i], other) && key < other) return i;
            after_page = i + 1;
        } else if (!after_page && page_before(page, other_page)) {
            return i;
        }
    }
    return after_page ? *after_page : merged.size();
}

}  // namespace

Value bbox_to_coordinates(const Value& bbox) {
    return bbox_to_coordinates(at(bbox, 0), at(bbox, 1), at(bbox, 2), at(bbox, 3));
}

Value bbox_to_coordinates(double x0, double top, double x1, double bottom) {
    // Filled in place: a list from braces copies each of its values once more.
    Value out = Value::array();
    Value::array_t& list = out.get_ref<Value::array_t&>();
    list.reserve(4);
    for (double x : {x0, x1, bottom, top}) list.emplace_back(py::round(x));
    return out;
}

double calculate_object_intersection_over_box_area(const Value& object, const Value& box) {
    return intersection_over_object(box_of(object), box_of(box));
}

bool is_object_inside_box(const Value& object, const Value& box, double threshold) {
    return calculate_object_intersection_over_box_area(object, box) >= threshold;
}

Element merge_element_with_duplicates(Element new_element, const std::vector<Element>& duplicate_elements) {
    static constexpr const char* kKeys[] = {"font_size", "font_family", "font_color"};
    Tally tallies[3];
    Value links = Value::array();
    for (const Element& element : duplicate_elements) {
        const auto weight = static_cast<std::int64_t>(text::length(element.text));
        for (int k = 0; k < 3; ++k) {
            const Value value = element.metadata.get(kKeys[k]);
            if (!value.is_null()) tallies[k].add(value, weight);
        }
        const Value element_links = element.metadata.get("links", Value::array());
        if (element_links.is_array())
            for (const Value& link : element_links) links.push_back(link);
    }
    for (int k = 0; k < 3; ++k)
        if (!tallies[k].empty()) new_element.metadata.set(kKeys[k], tallies[k].most_common());
    if (!links.empty()) new_element.metadata.set("links", links);
    return new_element;
}

std::vector<Element> merge_loaded_elements_by_coordinates(std::vector<Element>& loaded_elements,
                                                          std::vector<Element> existing, const Kwargs& kwargs) {
    double threshold = 1;
    if (const Value* t = kwargs.find("is_object_inside_box_threshold")) {
        if (!t->is_number()) throw TypeError("is_object_inside_box_threshold must be a number");
        threshold = t->get<double>();
    }
    MergeElementWithDuplicates combine = merge_element_with_duplicates;
    if (kwargs.contains("merge_element_with_duplicates")) {
        const auto* given = kwargs.object<MergeElementWithDuplicates>("merge_element_with_duplicates");
        if (given == nullptr || !*given) throw TypeError("merge_element_with_duplicates is not callable");
        combine = *given;
    }

    // Existing elements by page, in input order; every one must know its page. Tables by page
    // too: only elements and tables of one page are ever compared.
    PageIndex existing_by_page;
    for (size_t i = 0; i < existing.size(); ++i) {
        const Value* page = existing[i].metadata.find("page_number");
        if (page == nullptr) throw AttributeError("'ElementMetadata' object has no attribute 'page_number'");
        existing_by_page.add(*page, i);
    }
    BoxCache existing_boxes(existing);

    // Each table's covered text, before any table is changed.
    std::vector<std::vector<Element>> covered(loaded_elements.size());
    for (size_t t = 0; t < loaded_elements.size(); ++t) {
        const std::vector<size_t>* on_page = existing_by_page.find(page_of(loaded_elements[t], -1));
        if (on_page == nullptr) continue;
        const Value coordinates = coordinates_of(loaded_elements[t]);
        std::optional<Box> table_box;
        for (size_t i : *on_page) {
            const Box& object = existing_boxes[i];  // read before the table's box, as ever
            if (!table_box) table_box = box_of(coordinates);
            if (intersection_over_object(object, *table_box) >= threshold && is_text(existing[i]))
                covered[t].push_back(existing[i]);
        }
    }
    for (size_t t = 0; t < loaded_elements.size(); ++t)
        loaded_elements[t] = combine(std::move(loaded_elements[t]), covered[t]);

    // The outline a text loader handed on stays with the text, also when a table replaces the
    // element that held it.
    Value outline;
    for (Element& element : existing) {
        Value* held = element.metadata.find(formats::pdf::kOutlineMetadataKey);
        if (held == nullptr || !is_text(element)) continue;
        outline = std::move(*held);
        element.metadata.erase(formats::pdf::kOutlineMetadataKey);
        break;
    }

    PageIndex tables_by_page;
    for (size_t t = 0; t < loaded_elements.size(); ++t) tables_by_page.add(page_of(loaded_elements[t], 0), t);
    BoxCache table_boxes(loaded_elements);
    std::vector<bool> inserted(loaded_elements.size(), false);
    std::vector<Element> merged;
    merged.reserve(existing.size() + loaded_elements.size());
    for (size_t i = 0; i < existing.size(); ++i) {
        Element& element = existing[i];
        const Value page = page_of(element, nullptr);
        const std::vector<size_t>* on_page = tables_by_page.find(page);
        bool covered_by_any = false;
        bool last_covers = false;  // whether the last table of all covers the element
        if (on_page != nullptr) {
            for (size_t t : *on_page) {
                const Box& object = existing_boxes[i];  // read before the table's box, as ever
                const bool covers = intersection_over_object(object, table_boxes[t]) >= threshold;
                if (t + 1 == loaded_elements.size()) last_covers = covers;
                if (!covers) continue;
                covered_by_any = true;
                if (is_text(element)) {
                    if (!inserted[t]) {
                        merged.push_back(loaded_elements[t]);
                        inserted[t] = true;
                    }
                    break;
                }
            }
        }
        // Text under a table leaves; an element of another structure leaves only when the last
        // table covers it.
        if (!covered_by_any || (!is_text(element) && !last_covers)) merged.push_back(std::move(element));
    }
    for (size_t t = 0; t < loaded_elements.size(); ++t)
        if (!inserted[t]) merged.insert(merged.begin() + insertion_index(merged, loaded_elements[t]), loaded_elements[t]);
    if (!outline.is_null()) {
        auto first_text = std::find_if(merged.begin(), merged.end(), is_text);
        if (first_text != merged.end())
            first_text->metadata.set(std::string(formats::pdf::kOutlineMetadataKey), std::move(outline));
    }
    return merged;
}

Value merge_into_loaded_elements(std::vector<Element>& tables, const Value& loaded_elements, const Kwargs& kwargs,
                                 const std::string& source) {
    if (!loaded_elements.is_array() || loaded_elements.empty()) return Element::to_list_dict(tables);
    const std::string where = "Cannot merge the tables of '" + source + "' into the loaded elements: ";
    try {
        return Element::to_list_dict(
            merge_loaded_elements_by_coordinates(tables, Element::from_list_dict(loaded_elements), kwargs));
    } catch (const ValidationError& e) {
        throw ValidationError(where + e.what());
    } catch (const KeyError& e) {
        throw KeyError(where + e.what());
    } catch (const IndexError& e) {
        throw IndexError(where + e.what());
    } catch (const TypeError& e) {
        throw TypeError(where + e.what());
    } catch (const ValueError& e) {
        throw ValueError(where + e.what());
    }
}

void attach_outline(std::vector<Element>& elements, const formats::pdf::Outline& outline, const std::string& path,
                    zanth_tessel::logging::Logger& log) {
    if (outline.loops) {
        log.warning("PDF file '%s' has an outline whose entries loop; it is not used", path);
        return;
    }
    if (!outline.complete) {
        log.warning("PDF file '%s' has an outline of more than %d entries; it is not used", path,
                    formats::pdf::kMaxOutlineEntries);
        return;
    }
    if (outline.too_deep)
        log.warning("PDF file '%s' has an outline nested more than %d levels deep; the entries below are left out",
                    path, formats::pdf::kMaxOutlineDepth);
    // On a text element: a picture or table element that no parser takes it from would carry it
    // into its chunk.
    auto first_text = std::find_if(elements.begin(), elements.end(), is_text);
    if (outline.entries.empty() || first_text == elements.end()) return;
    Value entries = Value::array();
    for (const auto& entry : outline.entries) entries.push_back(Value::array({entry.level, entry.title, entry.page}));
    first_text->metadata.set(std::string(formats::pdf::kOutlineMetadataKey), std::move(entries));
}

std::optional<model::Element> table_element(model::ElementMetadata metadata,
                                            const std::vector<std::vector<std::string>>& grid, int page_number,
                                            std::size_t table_number, frame::RenderBudget* budget,
                                            zanth_tessel::logging::Logger& log) {
    metadata.set("page_number", page_number);
    Value rows = Value::array();
    for (const auto& row : grid) rows.push_back(Value(row));
    metadata.set("raw_table", std::move(rows));
    const std::string name = "page " + std::to_string(page_number) + ", table " + std::to_string(table_number);
    std::string markdown;
    try {
        markdown = frame::to_markdown(frame::Frame::from_rows(grid), {.index = true, .budget = budget, .table = name});
    } catch (const frame::TableTooLargeError& e) {
        log.warning("Skipping a table: %s", e.what());
        return std::nullopt;
    }
    return model::Element(std::move(markdown), std::move(metadata), std::string(model::element::TABLE));
}

}  // namespace zanth_tessel::loader::pdf_loader_utils
