"""Plain values through the module and back: the library's Value keeps every Python type
json.dumps takes, and refuses the rest clearly."""
import gc
import json
import math
from collections import OrderedDict

import pytest

from zanth_tessel import _native

round_trip = _native._testing.round_trip


@pytest.mark.parametrize("value", [
    None, True, False, 0, -1, 2**63 - 1, -2**63, 2**64 - 1, 1.0, -0.5, 1e308, "", "text", "é ☃ 😀",
    [], {}, [1, "a", None, [2.5, {"k": [True]}]],
    {"z": 1, "a": 2, "m": {"y": [], "b": {}}},
    b"\x00\xffbytes",
])
def test_round_trip_keeps_value_and_type(value):
    result = round_trip(value)
    assert result == value
    assert type(result) is type(value)
    if isinstance(value, dict):
        assert list(result) == list(value)  # insertion order kept


def test_results_are_plain_objects():
    nested = round_trip({"elements": [{"a": 1}, {"b": [1, 2]}]})
    assert json.loads(json.dumps(nested)) == nested
    assert type(nested) is dict and type(nested["elements"]) is list


@pytest.mark.parametrize("value, expected", [
    ((1, (2, "x")), [1, [2, "x"]]),
    (OrderedDict([("b", 1), ("a", 2)]), {"b": 1, "a": 2}),
    ({5: "int", 2.5: "float", True: "bool", None: "none"}, {"5": "int", "2.5": "float", "true": "bool", "null": "none"}),
    ("\udcff", "\udcff"),  # a lone surrogate (bytes that were not UTF-8) comes back as it went
    # keys json.dumps writes alike: the later value at the first one's place, as json.loads keeps
    ({1: "a", "x": 0, "1": "b", 2: "c", "2": "d"}, {"1": "b", "x": 0, "2": "d"}),
    ({f"k{i}": i for i in range(20000)}, {f"k{i}": i for i in range(20000)}),
])
def test_converted_like_json(value, expected):
    result = round_trip(value)
    assert result == expected
    assert list(result) == list(expected) if isinstance(expected, dict) else True


@pytest.mark.parametrize("number", [math.nan, math.inf, -math.inf])
def test_nan_and_infinities_stay_floats(number):
    result = round_trip([number])[0]
    assert type(result) is float
    assert (math.isnan(result) and math.isnan(number)) or result == number


@pytest.mark.parametrize("number", [2**64, -2**63 - 1, 10**40])
def test_int_beyond_64_bits_is_overflow_error(number):
    with pytest.raises(OverflowError):
        round_trip({"n": [number]})


@pytest.mark.parametrize("value, type_name", [
    (object(), "object"), ({1, 2}, "set"), ([1, complex(1, 2)], "complex"), ({"k": bytearray(b"x")}, "bytearray"),
])
def test_not_json_able_is_type_error_naming_the_type(value, type_name):
    with pytest.raises(TypeError, match=type_name):
        round_trip(value)


def test_cycle_is_recursion_error():
    cycle = []
    cycle.append(cycle)
    with pytest.raises(RecursionError):
        round_trip(cycle)


def test_many_records_keep_their_keys_and_the_collector_its_state():
    # keys shared by every record, keys past the shared ones, and a mapping of a thousand keys
    records = [{"text": str(i), "metadata": {"page_number": i, "k%d" % (i % 100): [i]}} for i in range(300)]
    records.append({"key%d" % i: i for i in range(1000)})
    for enabled in (True, False):
        (gc.enable if enabled else gc.disable)()
        try:
            result = round_trip(records)
            assert gc.isenabled() is enabled
        finally:
            gc.enable()
        assert result == records
        assert [list(r) for r in result] == [list(r) for r in records]
