#pragma once
// Everything a binding file needs (docs/python.md).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/call.hpp"
#include "core/host_error.hpp"
#include "core/host_object.hpp"
#include "core/kwargs.hpp"
#include "core/modules.hpp"
#include "core/values.hpp"
