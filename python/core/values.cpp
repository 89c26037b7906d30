/*
 * Copies whole trees between the library's Value and plain Python objects, recursing in both
 * directions with the GIL held. to_value chooses by Python type and hands containers to dict_value
 * and sequence_value, which call it again for their members. to_python walks the Value with
 * convert, sharing one KeyCache over the whole tree. A failing Python call is thrown as
 * py::error_already_set, which unwinds the whole conversion, so no partial result comes back.
 */
#include "core/values.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/recursion_guard.hpp"
#include "support/packed_grid.hpp"

namespace zt_py {
namespace {

using zanth_tessel::Value;

// Library text is UTF-8; bytes that are not come back as lone surrogates and return unchanged.
py::object text_object(std::string_view text) {
    // The byte 0xFF, say, decodes to U+DCFF, which text_value turns back into 0xFF.
    PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!object) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

// A packed grid as the list of rows of strings it stands for.
py::list grid_list(const zanth_tessel::PackedGrid& grid) {
    // The list starts with empty slots. PyList_SET_ITEM fills them and takes over the reference it
    // is given, hence the release() calls.
    py::list rows(grid.size());
    for (std::size_t r = 0; r < grid.size(); ++r) {
        py::list cells(grid.width(r));
        for (std::size_t c = 0; c < grid.width(r); ++c)
            PyList_SET_ITEM(cells.ptr(), static_cast<Py_ssize_t>(c), text_object(grid.cell(r, c)).release().ptr());
        PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(r), cells.release().ptr());
    }
    return rows;
}

// Tries strict UTF-8 first, which fails on lone surrogates; the second encoding turns U+DC80 to
// U+DCFF back into the bytes 0x80 to 0xFF. Another surrogate, such as U+D800, fails there too and
// raises UnicodeEncodeError.
std::string text_value(PyObject* object) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(object, &size)) return std::string(data, static_cast<std::size_t>(size));
    PyErr_Clear();
    PyObject* bytes = PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape");
    if (!bytes) throw py::error_already_set();
    std::string text(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return text;
}

// A float as json.dumps writes a key: repr, with NaN and the infinities by their JSON names.
std::string float_key(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
    // Py_DTSF_ADD_DOT_0 keeps a whole number recognisable as a float: 1.0 gives "1.0" and not "1".
    // The caller owns the buffer and must free it with PyMem_Free.
    char* repr = PyOS_double_to_string(number, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!repr) throw py::error_already_set();
    std::string result(repr);
    PyMem_Free(repr);
    return result;
}

// Stores an int signed when it fits, else unsigned: 2^63 - 1 stays signed, 2^63 to 2^64 - 1 become
// unsigned, and anything larger, or below -2^63, raises OverflowError.
Value int_value(PyObject* object) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
        // -1 is both a valid number and the error result, so only a pending Python error tells
        // them apart.
        if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
        return Value(static_cast<std::int64_t>(number));
    }
    if (overflow > 0) {
        const unsigned long long unsigned_number = PyLong_AsUnsignedLongLong(object);
        if (!PyErr_Occurred()) return Value(static_cast<std::uint64_t>(unsigned_number));
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_OverflowError, "int too large to convert to a 64-bit integer");
    throw py::error_already_set();
}

std::string key_text(PyObject* key) {
    if (PyUnicode_Check(key)) return text_value(key);
    // True and False are tested before the int check, since bool is a subclass of int and True
    // would otherwise become "1".
    if (key == Py_True) return "true";
    if (key == Py_False) return "false";
    if (key == Py_None) return "null";
    if (PyLong_Check(key)) return int_value(key).dump();
    if (PyFloat_Check(key)) return float_key(PyFloat_AS_DOUBLE(key));
    throw py::type_error(std::string("keys must be str, int, float, bool or None, not ") + Py_TYPE(key)->tp_name);
}

// A long conversion holds the GIL: Ctrl-C is looked at every few thousand items (Python's own
// handler is in place, as the conversion runs outside the library's work).
constexpr Py_ssize_t kItemsBetweenSignalChecks = 4096;

// The first check comes at index 4095, the next at 8191. A non-zero result means a signal handler
// raised (KeyboardInterrupt by default for Ctrl-C), and that error ends the conversion.
void check_signals_at(Py_ssize_t index) {
    if (index % kItemsBetweenSignalChecks == kItemsBetweenSignalChecks - 1 && PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

Value sequence_value(PyObject* object) {
    RecursionGuard guard(" while converting a Python object to a value");
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
    PyObject** items = PySequence_Fast_ITEMS(object);
    Value array = Value::array();
    auto& elements = array.get_ref<Value::array_t&>();
    elements.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        elements.push_back(to_value(items[i]));
        check_signals_at(i);
    }
    return array;
}

Value dict_value(PyObject* object) {
    RecursionGuard guard(" while converting a Python object to a value");
    Value result = Value::object();
    auto& members = result.get_ref<Value::object_t&>();
    members.reserve(static_cast<std::size_t>(PyDict_Size(object)));
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &item)) {
        // Different keys can share one name: {1: "a", "1": "b"} gives a single member "1" holding
        // "b", in the place the first key took.
        std::string name = key_text(key);
        Value member = to_value(item);
        // Two keys that json.dumps would write alike (1 and "1"): the later wins, as json.loads keeps it.
        if (auto found = result.find(name); found != result.end()) *found = std::move(member);
        else members.emplace_back(std::move(name), std::move(member));
        check_signals_at(position);
    }
    return result;
}

// Object keys repeat across the many records of a result ("text", "metadata", ...): the first
// 64 distinct short keys are made once per conversion and shared. An object of many other keys
// (a large mapping) soon stops the search.
class KeyCache {
public:
    // The shared key, or null for one to make afresh.
    PyObject* key(const std::string& name) {
        // Lookups count as misses only once all 64 places are taken. After the 257th miss, each
        // call returns null at once, for cached names too, for the rest of the conversion.
        if (name.size() > kMaxKeyBytes || misses_ > kMaxMisses) return nullptr;
        for (const auto& [text, object] : keys_)
            if (text == name) return object.ptr();
        if (keys_.size() == kMaxKeys) {
            ++misses_;
            return nullptr;
        }
        keys_.emplace_back(name, text_object(name));
        // Borrowed: the cache keeps the reference. When the vector grows only its handles move, so
        // pointers given out earlier stay valid.
        return keys_.back().second.ptr();
    }

private:
    static constexpr std::size_t kMaxKeyBytes = 32, kMaxKeys = 64, kMaxMisses = 256;
    std::vector<std::pair<std::string, py::object>> keys_;
    std::size_t misses_ = 0;
};

py::object convert(const Value& value, KeyCache& keys);

}  // namespace

py::object to_python(const Value& value) {
    KeyCache keys;
    // The objects made here hold no cycles: the collector has nothing to find among them.
    const int was_enabled = PyGC_Disable();
    // PyGC_Disable reports whether the collector was on, and both ways out restore just that: a
    // host that had turned it off finds it still off.
    try {
        py::object out = convert(value, keys);
        if (was_enabled) PyGC_Enable();
        return out;
    } catch (...) {
        if (was_enabled) PyGC_Enable();
        throw;
    }
}

namespace {

py::object convert(const Value& value, KeyCache& keys) {
    PyObject* object = nullptr;
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return py::none();
    case Value::value_t::boolean:
        return py::bool_(value.get<bool>());
    case Value::value_t::number_integer:
        object = PyLong_FromLongLong(value.get<std::int64_t>());
        break;
    case Value::value_t::number_unsigned:
        object = PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
        break;
    case Value::value_t::number_float:
        object = PyFloat_FromDouble(value.get<double>());
        break;
    case Value::value_t::string:
        return text_object(value.get_ref<const std::string&>());
    case Value::value_t::binary: {
        // A packed grid is stored as a binary value too, so it has to be recognised before the
        // plain bytes, or Python would get its raw storage.
        if (zanth_tessel::PackedGrid::is_packed(value)) return grid_list(zanth_tessel::PackedGrid(value));
        const auto& bytes = value.get_binary();
        object = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
        break;
    }
    case Value::value_t::array: {
        const auto& elements = value.get_ref<const Value::array_t&>();
        py::list list(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), convert(elements[i], keys).release().ptr());
        return list;
    }
    case Value::value_t::object: {
        py::dict dict;
        for (const auto& [name, member] : value.items()) {
            PyObject* shared = keys.key(name);
            // The cached key is borrowed and gains a reference of its own here, while text_object
            // already returns a new one. PyDict_SetItem takes its own references, unlike
            // PyList_SET_ITEM, so nothing is released to it.
            py::object key = shared != nullptr ? py::reinterpret_borrow<py::object>(shared) : text_object(name);
            if (PyDict_SetItem(dict.ptr(), key.ptr(), convert(member, keys).ptr()) != 0) throw py::error_already_set();
        }
        return dict;
    }
    }
    if (!object) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

}  // namespace

// The checks accept subclasses, so an OrderedDict converts as a dict and a named tuple as an
// array. That makes their order matter: bool has to be tested before int, or True would become 1.
Value to_value(py::handle handle) {
    PyObject* object = handle.ptr();
    if (PyUnicode_Check(object)) return Value(text_value(object));
    if (object == Py_None) return Value(nullptr);
    if (PyBool_Check(object)) return Value(object == Py_True);
    if (PyLong_Check(object)) return int_value(object);
    if (PyFloat_Check(object)) return Value(PyFloat_AS_DOUBLE(object));
    if (PyDict_Check(object)) return dict_value(object);
    if (PyList_Check(object) || PyTuple_Check(object)) return sequence_value(object);
    if (PyBytes_Check(object)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
        return Value::binary(std::vector<std::uint8_t>(data, data + PyBytes_GET_SIZE(object)));
    }
    throw py::type_error(std::string("Object of type ") + Py_TYPE(object)->tp_name + " is not JSON serializable");
}

}  // namespace zt_py
