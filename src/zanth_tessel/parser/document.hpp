#pragma once
// The document parser package: structure parsers for loaded document elements.
#include "zanth_tessel/parser/document/docx_parser.hpp"
#include "zanth_tessel/parser/document/google_docs_json_parser.hpp"
#include "zanth_tessel/parser/document/pdf_parser.hpp"
#include "zanth_tessel/parser/document/pptx_parser.hpp"
#include "zanth_tessel/parser/document/txt_parser.hpp"
#include "zanth_tessel/parser/document/xlsx_parser.hpp"
