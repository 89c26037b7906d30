#pragma once
// The Google loader package: GoogleDocsJSONLoader.
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"
