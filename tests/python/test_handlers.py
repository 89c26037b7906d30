"""The service-side extension points: each package exports its one base; the bases are abstract,
and a subclass that provides every operation is made without arguments."""
import importlib

import pytest

BASES = [
    ("converter", "base_converter", "BaseConverter", {"convert": lambda self, path_input, path_output: None}),
    ("housekeeping", "base_housekeeping", "BaseHouseKeeping", {"housekeeping": lambda self, folder_path: None}),
    ("request_handler", "base_request_handler", "BaseRequestHandler", {"handle_request": lambda self, **kwargs: None}),
    (
        "response_handler",
        "base_response_handler",
        "BaseResponseHandler",
        {
            "handle_success_response": lambda self, **kwargs: None,
            "handle_deleted_response": lambda self, **kwargs: None,
            "handle_failed_response": lambda self, **kwargs: None,
        },
    ),
]


@pytest.mark.parametrize("package,module,name,methods", BASES)
def test_base_is_exported_alone_and_abstract(package, module, name, methods):
    pkg = importlib.import_module(f"zanth_tessel.{package}")
    cls = importlib.import_module(f"zanth_tessel.{package}.{module}").__dict__[name]
    assert pkg.__all__ == [name]
    assert getattr(pkg, name) is cls
    assert cls.__module__ == f"zanth_tessel.{package}.{module}"
    with pytest.raises(TypeError, match="Can't instantiate abstract class"):
        cls()
    complete = type("Complete", (cls,), dict(methods))
    assert isinstance(complete(), cls)


def test_subclass_missing_one_operation_is_refused():
    from zanth_tessel.response_handler import BaseResponseHandler

    class Partial(BaseResponseHandler):
        def handle_success_response(self, **kwargs):
            pass

        def handle_failed_response(self, **kwargs):
            pass

    with pytest.raises(TypeError, match="abstract method handle_deleted_response"):
        Partial()


def test_base_versions_return_nothing():
    from zanth_tessel.converter import BaseConverter
    from zanth_tessel.request_handler import BaseRequestHandler

    class Converter(BaseConverter):
        def convert(self, path_input, path_output):
            return super().convert(path_input, path_output)

    class Handler(BaseRequestHandler):
        def handle_request(self, **kwargs):
            return super().handle_request(**kwargs) or kwargs.get("request_id")

    assert Converter().convert("in.docx", "out.pdf") is None
    assert Handler().handle_request(request_id="r-1") == "r-1"
    assert Handler().handle_request() is None
