# The package is built in C++: the extension defines every module below zanth_tessel and the
# names of this one as it loads.
from zanth_tessel import _native  # noqa: F401
