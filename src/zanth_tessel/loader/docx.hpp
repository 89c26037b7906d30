#pragma once
// The DOCX loaders.
#include "zanth_tessel/loader/docx/python_docx_loader.hpp"
#include "zanth_tessel/loader/docx/python_docx_table_loader.hpp"
#include "zanth_tessel/loader/docx/docx2python_loader.hpp"
