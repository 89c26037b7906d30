#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"

#include <algorithm>
#include <map>
#include <optional>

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

Value rounded(double x) { return Value(py::round(x)); }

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
    return Value::array({rounded(x0), rounded(x1), rounded(bottom), rounded(top)});
}

double calculate_object_intersection_over_box_area(const Value& object, const Value& box) {
    const double oL = at(object, 0), oR = at(object, 1), oB = at(object, 2), oT = at(object, 3);
    const double bL = at(box, 0), bR = at(box, 1), bB = at(box, 2), bT = at(box, 3);
    const double w = oR - oL;
    const double h = oB - oT;
    const double left = std::max(oL, bL), right = std::min(oR, bR);
    const double bottom = std::min(oB, bB), top = std::max(oT, bT);
    if (w == 0 && h == 0) return (bL <= oL && oL <= bR && bT <= oT && oT <= bB) ? 1.0 : 0.0;
    if (w == 0) return (bL <= oL && oL <= bR) ? std::max(0.0, bottom - top) / h : 0.0;
    if (h == 0) return (bT <= oT && oT <= bB) ? std::max(0.0, right - left) / w : 0.0;
    return std::max(0.0, right - left) * std::max(0.0, bottom - top) / (w * h);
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
                                                          const std::vector<Element>& existing,
                                                          const Kwargs& kwargs) {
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

    // Existing elements by page, in input order; every one must know its page.
    std::vector<std::pair<Value, std::vector<size_t>>> by_page;
    for (size_t i = 0; i < existing.size(); ++i) {
        const Value* page = existing[i].metadata.find("page_number");
        if (page == nullptr) throw AttributeError("'ElementMetadata' object has no attribute 'page_number'");
        auto it = std::find_if(by_page.begin(), by_page.end(), [&](const auto& g) { return py::equal(g.first, *page); });
        if (it == by_page.end()) by_page.emplace_back(*page, std::vector<size_t>{i});
        else it->second.push_back(i);
    }

    // Each table's covered text, before any table is changed.
    std::vector<std::vector<Element>> covered(loaded_elements.size());
    for (size_t t = 0; t < loaded_elements.size(); ++t) {
        const Value page = page_of(loaded_elements[t], -1);
        const Value box = coordinates_of(loaded_elements[t]);
        auto it = std::find_if(by_page.begin(), by_page.end(), [&](const auto& g) { return py::equal(g.first, page); });
        if (it == by_page.end()) continue;
        for (size_t i : it->second)
            if (is_object_inside_box(coordinates_of(existing[i]), box, threshold) && is_text(existing[i]))
                covered[t].push_back(existing[i]);
    }
    for (size_t t = 0; t < loaded_elements.size(); ++t)
        loaded_elements[t] = combine(std::move(loaded_elements[t]), covered[t]);

    std::vector<bool> inserted(loaded_elements.size(), false);
    std::vector<Element> merged;
    for (const Element& element : existing) {
        const Value box = coordinates_of(element);
        const Value page = page_of(element, nullptr);
        bool covered_by_any = false;
        bool last_covers = false;
        for (size_t t = 0; t < loaded_elements.size(); ++t) {
            const Element& table = loaded_elements[t];
            const bool covers = same_page(page_of(table, 0), page) &&
                                is_object_inside_box(box, coordinates_of(table), threshold);
            last_covers = covers;
            if (!covers) continue;
            covered_by_any = true;
            if (is_text(element)) {
                if (!inserted[t]) {
                    merged.push_back(table);
                    inserted[t] = true;
                }
                break;
            }
        }
        // Text under a table leaves; an element of another structure leaves only when the last
        // table covers it.
        if (!covered_by_any || (!is_text(element) && !last_covers)) merged.push_back(element);
    }
    for (size_t t = 0; t < loaded_elements.size(); ++t)
        if (!inserted[t]) merged.insert(merged.begin() + insertion_index(merged, loaded_elements[t]), loaded_elements[t]);
    return merged;
}

Value merge_into_loaded_elements(std::vector<Element>& tables, const Value& loaded_elements, const Kwargs& kwargs,
                                 const std::string& source) {
    if (!loaded_elements.is_array() || loaded_elements.empty()) return Element::to_list_dict(tables);
    const std::string where = "Cannot merge the tables of '" + source + "' into the loaded elements: ";
    try {
        const std::vector<Element> existing = Element::from_list_dict(loaded_elements);
        return Element::to_list_dict(merge_loaded_elements_by_coordinates(tables, existing, kwargs));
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

}  // namespace zanth_tessel::loader::pdf_loader_utils
