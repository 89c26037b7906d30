#pragma once
// The table chunker package: CSV, HTML, MARKDOWN, YAML (in chunker::table_chunker) and
// TableChunker.
#include "zanth_tessel/chunker/table/table_chunker.hpp"
