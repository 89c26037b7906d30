/*
 * Reads a workbook and gives one table element per worksheet, as dictionaries. For each sheet,
 * load has extract_table_element turn the cells into text through value_text, render them as
 * Markdown and keep the same cells as raw_table. The finished element is then moved into its
 * dictionary. Grids can be large, so cells are built once and handed on by move, which makes the
 * order of rendering, moving and converting matter. One render budget is shared by all sheets of a
 * load.
 */
#include "zanth_tessel/loader/xlsx/openpyxl_loader.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "formats/frame/markdown.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
using ooxml::XlsxValue;

namespace {

// Pads to at least two digits: 7 gives "07", while a longer number is kept whole.
std::string two(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// The fraction appears only when it is not zero, and then with all six digits: half a second past
// 14:05:09 gives "14:05:09.500000".
std::string clock_text(int hour, int minute, int second, int microsecond) {
    std::string out = two(hour) + ":" + two(minute) + ":" + two(second);
    if (microsecond) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06d", microsecond);
        out += buf;
    }
    return out;
}

std::string date_text(const ooxml::XlsxCivilTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

// An elapsed time as a timedelta prints: "[D day[s], ]H:MM:SS[.ffffff]", rounded to the
// millisecond as the workbook stores it.
std::string duration_text(double days) {
    if (!std::isfinite(days) || std::fabs(days) > 999999999.0) throw ValueError("elapsed time out of range");
    long long total_us = static_cast<long long>(std::nearbyint(days * 86400e6));
    // Rounds towards minus infinity, so that micro is never negative. For -1.5 s, total_us is
    // -1500000, seconds becomes -2 and micro 500000.
    long long seconds = total_us >= 0 ? total_us / 1000000 : -((-total_us + 999999) / 1000000);
    long long micro = total_us - seconds * 1000000;
    if (micro) {
        // Rounding may reach a full second: 999600 becomes 1000000. total_us is rebuilt from the
        // sum, and the fields below are taken from it, so the carry reaches seconds, minutes,
        // hours and days.
        micro = static_cast<long long>(std::nearbyint(static_cast<double>(micro) / 1000.0)) * 1000;
        total_us = seconds * 1000000 + micro;
    }
    // Also rounded down, leaving rest between zero and one day. Minus an hour and a half gives day
    // -1 and a rest of 22.5 hours, which prints as "-1 day, 22:30:00".
    long long day = total_us >= 0 ? total_us / 86400000000LL : -((-total_us + 86400000000LL - 1) / 86400000000LL);
    long long rest = total_us - day * 86400000000LL;
    int hour = static_cast<int>(rest / 3600000000LL);
    int minute = static_cast<int>(rest / 60000000LL % 60);
    int second = static_cast<int>(rest / 1000000 % 60);
    int us = static_cast<int>(rest % 1000000);
    std::string out = std::to_string(hour) + ":" + two(minute) + ":" + two(second);
    if (us) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ".%06d", us);
        out += buf;
    }
    // A zero day count is left out, and both 1 and -1 take the singular: 1.5 days prints as "1
    // day, 12:00:00".
    if (day) out = std::to_string(day) + (std::llabs(day) == 1 ? " day, " : " days, ") + out;
    return out;
}

// An ISO 8601 value stored as such: "2024-03-01T14:05:09Z" reads 2024-03-01 14:05:09.
std::string iso_text(const std::string& stored) {
    std::string s = stored;
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.pop_back();
    std::size_t t = s.find('T');
    if (t != std::string::npos) s[t] = ' ';
    // The search starts at the first colon, so that only a dot in the time part is taken as the
    // start of a fraction; without a colon it starts at the beginning.
    std::size_t dot = s.find('.', s.find(':') == std::string::npos ? 0 : s.find(':'));
    if (dot != std::string::npos) {
        std::string fraction = s.substr(dot + 1);
        // Pads or cuts the fraction to microseconds: "14:05:09.5" becomes "14:05:09.500000", while
        // "14:05:09.000" loses its fraction altogether.
        fraction.resize(6, '0');
        s = fraction == "000000" ? s.substr(0, dot) : s.substr(0, dot + 1) + fraction;
    }
    return s;
}

// The element's dictionary form, its text and cells moved rather than copied (a sheet is large).
Value moved_dict(Element&& e) {
    Value raw = nullptr;
    // The grid is taken out before to_dict runs and null left in its place, so the conversion has
    // no cells to copy; the grid goes back into the finished dictionary below.
    if (Value* held = e.metadata.find("raw_table")) raw = std::exchange(*held, nullptr);
    Value metadata = e.metadata.to_dict();
    metadata["raw_table"] = std::move(raw);
    Value dict = Value::object();
    dict["text"] = std::move(e.text);
    dict["structure"] = e.structure;
    dict["metadata"] = std::move(metadata);
    return dict;
}

}  // namespace

// Chooses the text by the kind the workbook reader assigned. Kinds that carry stored text return
// it unchanged or reformatted; the others are computed from the number.
std::string OpenpyxlLoader::value_text(const XlsxValue& value, const ooxml::XlsxWorkbook& workbook) {
    switch (value.kind) {
        case XlsxValue::Kind::empty: return {};
        case XlsxValue::Kind::string:
        case XlsxValue::Kind::error:
        case XlsxValue::Kind::integer: return value.text;
        case XlsxValue::Kind::boolean: return value.number != 0 ? "True" : "False";
        case XlsxValue::Kind::real: return py::repr(value.number);
        case XlsxValue::Kind::datetime: {
            // A serial number alone does not name a day, since workbooks count from 1900 or 1904,
            // so the workbook converts it. Midnight still prints its time, as in "2024-03-01
            // 00:00:00".
            auto t = workbook.civil_time(value.number);
            return date_text(t) + " " + clock_text(t.hour, t.minute, t.second, t.microsecond);
        }
        // Only the clock fields are used; the date that the conversion also yields is ignored.
        case XlsxValue::Kind::time: {
            auto t = workbook.civil_time(value.number);
            return clock_text(t.hour, t.minute, t.second, t.microsecond);
        }
        case XlsxValue::Kind::duration: return duration_text(value.number);
        case XlsxValue::Kind::iso_date: return iso_text(value.text);
    }
    return {};
}

Value OpenpyxlLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // Stands outside the try, so its error reaches the caller without passing through
    // rethrow_naming_source.
    validate_file_extension(source, "XLSX", "Openpyxl Loader");
    try {
        ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs),
                                                            std::string(model::element_metadata::XLSX));
        ooxml::XlsxWorkbook workbook(source);
        Value elements = Value::array();
        // Created once per load and passed to each sheet, not renewed between them.
        frame::RenderBudget budget(source);
        const auto& sheets = workbook.sheets();
        for (std::size_t p = 0; p < sheets.size(); ++p) {
            if (sheets[p].is_chartsheet()) continue;  // no cell grid; its page number stays taken
            // A sheet over the bound fails the workbook: what is left would read as the whole
            // workbook, and re-indexing it would replace the stored sheets with the rest.
            Element e = extract_table_element(sheets[p], workbook, base, &budget);
            // Counts positions among all tabs: with a chart sheet second of three, the two
            // worksheets get 1 and 3.
            e.metadata.set("page_number", static_cast<std::int64_t>(p + 1));
            elements.push_back(moved_dict(std::move(e)));
        }
        return elements;
    } catch (const Exception&) {
        // Must leave by throwing, as no value is returned on this path.
        rethrow_naming_source(source);
    }
}

Element OpenpyxlLoader::extract_table_element(const ooxml::XlsxSheet& sheet, const ooxml::XlsxWorkbook& workbook,
                                              const ElementMetadata& element_metadata,
                                              frame::RenderBudget* budget) const {
    // The cells are made once: rendered from the frame, then moved out of it into raw_table.
    std::vector<frame::Frame::Row> rows(sheet.rows());
    // Each row gets the same number of cells, empty ones as empty strings, so the grid stays
    // rectangular and columns line up.
    for (std::size_t r = 0; r < sheet.rows(); ++r) {
        rows[r].reserve(sheet.columns());
        for (std::size_t c = 0; c < sheet.columns(); ++c) {
            const XlsxValue& value = sheet.at(r, c);
            // The try covers a single cell, so one unreadable date or elapsed time costs that cell
            // and not the sheet.
            try {
                rows[r].emplace_back(value_text(value, workbook));
            } catch (const ValueError&) {
                // A date serial outside years 1 to 9999 reads as the spreadsheet's own error.
                rows[r].emplace_back("#VALUE!");
            }
        }
    }
    frame::Frame table = frame::Frame::from_rows(std::move(rows));
    // Passed to the renderer as the table's name. A table without content skips rendering and gets
    // empty text.
    const std::string name = "sheet " + sheet.name();
    std::string text =
        table.empty() ? std::string() : frame::to_markdown(table, {.index = true, .budget = budget, .table = name});
    // Built afresh from the shared base, so one sheet's name and grid cannot leak into the next,
    // while all sheets carry the same load time.
    ElementMetadata metadata(element_metadata.source(), element_metadata.source_type(), element_metadata.loaded_datetime());
    metadata.set("sheet_name", sheet.name());
    // Has to follow the rendering above, because it moves the cells out of the frame.
    metadata.set("raw_table", std::move(table).values());
    return Element(std::move(text), std::move(metadata), std::string(model::element::TABLE));
}

}  // namespace zanth_tessel::loader
