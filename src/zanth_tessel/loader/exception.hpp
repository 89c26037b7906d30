#pragma once
// The loader exceptions: UnsupportedFileExtensionError, VideoConversionError.
#include "zanth_tessel/loader/exception/unsupported_file_extension_error.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"
